#pragma once

#include <cstdint>

namespace quorel::audio::sfz {

// The times and levels of one envelope as a note starts it: seconds, and
// levels 0..1.
struct EnvelopeTimes {
  float delay = 0, start = 0, attack = 0, hold = 0, decay = 0, sustain = 1;
};
// Curvature of the attack, decay and release: 0 is a straight line, negative
// moves fast first and slowly last, positive the other way round.
struct EnvelopeShapes {
  float attack = 0, decay = 0, release = 0;
};

// Delay, attack from the start level, hold, decay to the sustain level, and a
// release from wherever it stands, each stage a straight line or a curve. A
// decay to a sustain of zero ends the envelope there. The
// amplitude envelope writes a gain per frame; the filter and pitch envelopes
// step once per control period.
class Envelope {
 public:
  void start(const EnvelopeTimes& times, const EnvelopeShapes& shapes, double rate);
  void release(float seconds, float shape, double rate);
  // Writes the next n values; returns false once the envelope has ended.
  bool process(float* out, int n);
  // Moves n frames on and returns the value reached.
  float advance(int n);
  bool ended() const { return stage_ == Stage::Done; }
  bool releasing() const { return stage_ == Stage::Release || stage_ == Stage::Done; }
  bool delaying() const { return stage_ == Stage::Delay; }
  // Holding its sustain level, or ended: it moves no more until let go.
  bool standing() const { return stage_ == Stage::Sustain || stage_ == Stage::Done; }
  // Past its attack and hold: from here on it only falls or stays.
  bool pastHold() const { return stage_ >= Stage::Decay; }
  float value() const { return level_; }
  // In an attack, decay or release shorter than `frames`.
  bool inStageShorterThan(std::int64_t frames) const {
    return (stage_ == Stage::Attack || stage_ == Stage::Decay || stage_ == Stage::Release) &&
           length_ < frames;
  }

 private:
  enum class Stage : std::uint8_t { Delay, Attack, Hold, Decay, Sustain, Release, Done };
  void enter(Stage stage);
  // A segment from the current level to `to` over `frames`.
  void segment(float to, std::int64_t frames, float shape);
  float valueAt(std::int64_t elapsed) const;
  // Writes the running segment's next k values; returns u after them.
  float runSegment(float* out, int k) const;
  void finishSegment();

  Stage stage_ = Stage::Done;
  float level_ = 0, sustain_ = 1, peak_ = 1;
  // The running segment: level = base + scale * u, u moving by `mul_` per
  // frame for a curve and by 1 per frame for a line.
  float from_ = 0, to_ = 0, base_ = 0, scale_ = 0, u_ = 0, mul_ = 1, shape_ = 0;
  bool curved_ = false;
  std::int64_t remaining_ = 0, length_ = 0;
  std::int64_t attack_ = 0, hold_ = 0, decay_ = 0;
  EnvelopeShapes shapes_;
};

// A low-frequency oscillator: waits out its delay, fades in, then swings
// between -1 and 1 in one of the format's eight waves. Stepped once per
// control period.
class Lfo {
 public:
  void start(int wave, float phase, float delay, float fade, double rate);
  // Moves n frames on at `hz` and returns the value reached, fade applied.
  float advance(int n, float hz);
  float value() const { return value_; }

 private:
  int wave_ = 1;
  std::uint32_t phase_ = 0;      // a fraction of a turn, wrapping by itself
  double phasePerHz_ = 89478.0;  // phase per frame at 1 Hz
  // The rate last asked for and its phase per frame: a rate seldom moves.
  float hz_ = -1;
  std::uint32_t phasePerFrame_ = 0;
  std::int64_t delay_ = 0, fade_ = 0, fadeDone_ = 0;
  float value_ = 0;
};

// The value of a wave (as lfoN_wave numbers them) at a phase in 32-bit turns.
float waveAt(int wave, std::uint32_t phase);

}  // namespace quorel::audio::sfz
