#pragma once

#include <cstdint>
#include <vector>

#include "platform/audio/instruments/sfz/sfz_program.h"
#include "platform/audio/instruments/sfz/sfz_voice_pool.h"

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

// The render thread's side of the sampler: voices and what starts, stops and
// renders them. Not thread-safe; SfzInstrument feeds it from the render thread.
class Engine {
 public:
  explicit Engine(std::uint32_t maxVoices);

  // Off the render thread: sets the rate and the largest block, silences all.
  void prepare(double sampleRate, std::uint32_t maxFrames);

  void noteOn(Program& program, int note, int velocity, int channel, float attackOverride,
              float sustainOverride);
  void noteOff(Program& program, int note, int channel, float releaseOverride);
  // Releases every voice of the channel (no release triggers: nothing was let go).
  void allNotesOff(int channel, float releaseOverride);
  // Fades every voice out quickly (a new instrument comes in).
  void fadeOutAll();
  // Silences the voices of a program at once.
  void kill(const Program* program);
  bool uses(const Program* program) const;

  // Adds the voices into left/right (which the caller cleared).
  void render(float* left, float* right, std::uint32_t frames, bool highQuality);
  int activeVoices() const { return activeCount_; }
  bool prepared() const { return !envelopeBuffer_.empty(); }

 private:
  void makeRoom(const Region& region, int note);
  void startVoice(Program& program, const Region& region, int note, int velocity, int channel,
                  float attackOverride, float sustainOverride, bool ignoresNoteOff);
  void release(std::uint32_t slot, float seconds);
  void steal(std::uint32_t slot);
  void end(std::uint32_t slot);
  float random();
  std::vector<std::uint32_t>& selectRegions(Program& program,
                                            const std::vector<std::uint32_t>& from, int velocity);

  InterpolationTables tables_;
  std::uint32_t maxVoices_;
  std::vector<Voice> voices_;
  VoicePool pool_;
  std::vector<float> envelopeBuffer_;
  std::vector<std::uint32_t> selected_;
  double sampleRate_ = 48000.0;
  std::uint64_t clock_ = 0;
  std::uint32_t rng_ = 0x9E3779B9u;
  int activeCount_ = 0;
  std::uint8_t lastVelocity_[16][128] = {};
};

}  // namespace quorel::audio::sfz
