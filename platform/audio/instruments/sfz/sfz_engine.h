#pragma once

#include <cstdint>
#include <vector>

#include "platform/audio/instruments/sfz/sfz_program.h"
#include "platform/audio/instruments/sfz/sfz_voice.h"
#include "platform/audio/instruments/sfz/sfz_voice_pool.h"

namespace quorel::audio::sfz {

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
