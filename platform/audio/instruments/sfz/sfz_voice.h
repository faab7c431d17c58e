#pragma once

#include <cstdint>
#include <vector>

#include "platform/audio/instruments/sfz/sfz_program.h"

namespace quorel::audio::sfz {

// Windowed-sinc interpolation: 8 taps, coefficients tabulated by fractional
// position. The default quality takes the nearest of 1024 positions; the high
// quality interpolates linearly between 256, which removes the error of
// rounding the position.
class InterpolationTables {
 public:
  static constexpr int kTaps = 8;
  static constexpr int kDefaultPhaseBits = 10;
  static constexpr int kHighPhaseBits = 8;
  InterpolationTables();
  const float* defaultTable() const { return defaultTable_.data(); }
  const float* highTable() const { return highTable_.data(); }

 private:
  std::vector<float> defaultTable_, highTable_;
};

// Amplitude envelope: delay, linear attack, hold, linear decay to the
// sustain level, linear release from wherever it is.
class Envelope {
 public:
  void start(float delay, float attack, float hold, float decay, float sustain, double rate);
  void release(float seconds, double rate);
  // Writes the next n gains; returns false once the envelope has ended.
  bool process(float* out, int n);
  bool ended() const { return stage_ == Stage::Done; }
  bool releasing() const { return stage_ == Stage::Release || stage_ == Stage::Done; }

 private:
  enum class Stage : std::uint8_t { Delay, Attack, Hold, Decay, Sustain, Release, Done };
  void enter(Stage stage);
  Stage stage_ = Stage::Done;
  float level_ = 0, step_ = 0, sustain_ = 1, target_ = 1;
  std::int64_t remaining_ = 0;
  std::int64_t attack_ = 0, hold_ = 0, decay_ = 0;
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
  int note = 0, channel = 0;
  std::uint64_t age = 0;
};

// Adds the voice's next `frames` frames, scaled by `envelope`, into left/right;
// clears v.active when the sample has ended.
void renderVoice(Voice& v, const InterpolationTables& tables, const float* envelope, int frames,
                 float* left, float* right, bool highQuality);

}  // namespace quorel::audio::sfz
