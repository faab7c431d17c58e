#pragma once

#include <cstdint>

#include "platform/audio/instruments/sfz/sfz_fast_math.h"
#include "platform/audio/instruments/sfz/sfz_region.h"

namespace quorel::audio::sfz {

// A frame's two channels (left, right) in the first lanes of a vector, so that
// what is done to both is done once.
using FrameLanes = FloatLanes;

// One voice's resonant filter (or EQ band): up to three second-order sections
// in transposed direct form II. A new cutoff, resonance or gain glides there
// over the next block handed to process(), coefficient by coefficient, so a
// sweep has no steps. Render thread only; no allocation.
class VoiceFilter {
 public:
  void setup(FilterType type, int channels);
  bool active() const { return stages_ > 0; }
  // The response to reach by the end of the next process(): cutoff in Hz,
  // resonance and gain in dB. The first call after setup() takes effect at once.
  void set(float cutoff, float resonance, float gain, double sampleRate);
  // Filters n frames in place (right is ignored for one channel).
  void process(float* left, float* right, int n);

  static constexpr int kMaxStages = 3;

  struct Coefficients {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  };
  // A filter of one section run inside a caller's own loop (a voice filters
  // as it renders, rather than in a pass of its own): the coefficients it
  // starts the next n frames with, those it must reach by their end (the same
  // unless a new response is on its way), and the state of each channel in
  // the transposed form (z1, z2).
  struct Section {
    Coefficients from, to;
    float state[2][2];
  };
  bool singleSection() const { return stages_ == 1; }
  bool gliding() const { return gliding_; }
  // The section for the next frames, and its state handed back after them.
  Section beginSection() const;
  void endSection(const Section& section);

 private:
  template <int Channels>
  void run(float* left, float* right, int n);

  FilterType type_ = FilterType::Lpf2p;
  int stages_ = 0, channels_ = 1;
  bool fresh_ = true, gliding_ = false;
  float lastCutoff_ = -1, lastResonance_ = 0, lastGain_ = 0;
  float lastBoostDb_ = 0, boost_ = 1;
  Coefficients current_[kMaxStages], target_[kMaxStages];
  float state_[kMaxStages][2][2] = {};  // stage, channel, z1/z2
};

}  // namespace quorel::audio::sfz
