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
  // A filter of one section run frame by frame inside a caller's own loop (a
  // voice filters as it interpolates, rather than in a pass of its own): the
  // coefficients glide over the n frames exactly as process() moves them. Both
  // channels go through at once, as the lanes of one vector.
  struct Section {
    FrameLanes b0, b1, b2, a1, a2;       // each coefficient in every lane
    FrameLanes db0, db1, db2, da1, da2;  // their steps per frame
    // (left, right, -, -): the two states of the transposed form, each in
    // parts, so that a frame's output waits on the one before through a
    // multiply and a subtraction only (and on the one before that through
    // three operations), not through five: that chain is what a filtered
    // voice's cost is. z1 = ff1 - a2y1 - a1y, z2 = ff2 - a2y.
    FrameLanes ff1, ff2, a1y, a2y, a2y1;
    // Glide: the coefficients move (only while a new response is on its way).
    template <bool Glide>
    FrameLanes run(FrameLanes x) {
      const FrameLanes y = ((b0 * x + ff1) - a2y1) - a1y;
      ff1 = b1 * x + ff2;
      ff2 = b2 * x;
      a2y1 = a2y;
      a2y = a2 * y;
      a1y = a1 * y;
      if constexpr (Glide) b0 += db0, b1 += db1, b2 += db2, a1 += da1, a2 += da2;
      return y;
    }
  };
  bool singleSection() const { return stages_ == 1; }
  bool gliding() const { return gliding_; }
  // The section for the next n frames, and its state handed back after them.
  Section beginSection(int n) const;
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
