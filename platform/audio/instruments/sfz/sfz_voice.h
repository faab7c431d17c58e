#pragma once

#include <cstdint>
#include <vector>

#include "platform/audio/audio_config.h"
#include "platform/audio/instruments/sfz/interpolation_quality.h"
#include "platform/audio/instruments/sfz/sfz_filter.h"
#include "platform/audio/instruments/sfz/sfz_modulation.h"
#include "platform/audio/instruments/sfz/sfz_program.h"

namespace quorel::audio::sfz {

// Windowed-sinc interpolation: 8 taps, coefficients tabulated by fractional
// position. The default quality takes the nearest of 1024 positions, and of
// 2048 for a 16-bit sample; the high quality interpolates linearly between
// 256, which removes the error of rounding the position.
class InterpolationTables {
 public:
  static constexpr int kTaps = 8;
  static constexpr int kDefaultPhaseBits = 10;
  static constexpr int kHighPhaseBits = 8;
  // The default quality's table for 16-bit samples, in 16-bit fixed point
  // (each row summing to exactly kFixedOne): integer multiply-adds take a
  // frame's taps in pairs. Its rounding, under 2e-5 of a tap, costs about
  // 0.03 dB of a sine's SINAD; the positions it holds twice as densely as the
  // float table gain it 5.6 dB (8 kHz played 5 semitones from its root:
  // 75.4 dB against 69.8), in the 32 KB that the float table takes.
  static constexpr int kFixedBits = 15;
  static constexpr int kFixedOne = 1 << kFixedBits;
  static constexpr int kFixedPhaseBits = 11;
  // The cubic's 4 taps, nearest of 2048 positions, in float and in fixed
  // point one bit coarser than the sinc's: a cubic's tap reaches 1 exactly,
  // past 16 bits at 15.
  static constexpr int kCubicTaps = 4;
  static constexpr int kCubicPhaseBits = 11;
  static constexpr int kCubicFixedOne = 1 << 14;
  InterpolationTables();
  // One set for the process, built on the first call: every engine (a General
  // MIDI player has one a channel) reads the same tables, which take a tenth
  // of a second to build. Call it outside the render thread first.
  static const InterpolationTables& shared();
  const float* defaultTable() const { return defaultTable_.data(); }
  const float* highTable() const { return highTable_.data(); }
  const std::int16_t* fixedTable() const { return fixedTable_.data(); }
  const float* cubicTable() const { return cubicTable_.data(); }
  const std::int16_t* cubicFixedTable() const { return cubicFixedTable_.data(); }

 private:
  std::vector<float> defaultTable_, highTable_;
  std::vector<std::int16_t> fixedTable_;
  std::vector<float> cubicTable_;
  std::vector<std::int16_t> cubicFixedTable_;
};

struct Voice {
  bool active = false;
  bool released = false;  // the note has been let go (or cannot be: one-shot)
  bool ignoresNoteOff = false;
  const Region* region = nullptr;
  const Program* program = nullptr;
  std::uint64_t pos = 0, step = 0;  // frames, 32.32 fixed point
  bool looping = false, wrapped = false;
  float gainLeft = 0, gainRight = 0;
  Envelope envelope;
  int note = 0, channel = 0, velocity = 0;
  std::uint64_t age = 0;
  // Held by the sustain pedal: let go while it was down.
  bool sustained = false;
  // Frames before the region's delay lets the voice start.
  std::int64_t delayFrames = 0;
  int loopsLeft = 0;  // wraps still allowed, 0: for ever

  // Modulation, set up when the voice starts (nothing here allocates).
  int controlFrames = 0;  // frames between two steps of the modulation
  // The filter or pitch envelope has a stage short enough to step faster
  // through, while it runs.
  bool shortStages = false;
  double baseStep = 0;    // frames per output frame before the moving pitch
  float tuningCents = 0;  // the scale's tuning in baseStep
  // What the last control step worked out, and the channel's count of
  // changes it saw.
  float modulatedLeft = 0, modulatedRight = 0, modulatedWidth = 100;
  std::uint32_t modulatedAt = 0;
  float baseGain = 0;                         // everything fixed at the start, linear
  float currentGain = 0;                      // the moving gain reached at the last control step
  float baseCutoff[2] = {};                   // Hz, with key, velocity and chance applied
  float filterEgDepth = 0, pitchEgDepth = 0;  // cents
  Envelope filterEnvelope, pitchEnvelope;
  Lfo lfos[kSfzVoiceLfos];
  VoiceFilter filters[2];
  VoiceFilter eq[kEqBands];
  float eqGain[kEqBands] = {}, eqFreq[kEqBands] = {};
};

// Adds the voice's next `frames` frames, scaled by `envelope` and the two
// gains, into `out` (interleaved left, right); clears v.active when the sample
// has ended.
void renderVoice(Voice& v, const InterpolationTables& tables, const float* envelope, int frames,
                 float* out, float gainLeft, float gainRight, InterpolationQuality quality);
// The same through the voice's first filter, which must be its only one and of
// one section: the voice is interpolated into a buffer and filtered from
// there four frames at a time, what VoiceFilter::process() would do with the
// coefficients gliding in steps of four frames.
void renderFilteredVoice(Voice& v, const InterpolationTables& tables, const float* envelope,
                         int frames, float* out, float gainLeft, float gainRight,
                         InterpolationQuality quality);

// Asks the processor for the sample frames the voice's next `frames` frames
// will read, without waiting for them.
void prefetchVoice(const Voice& v, std::uint32_t frames);

}  // namespace quorel::audio::sfz
