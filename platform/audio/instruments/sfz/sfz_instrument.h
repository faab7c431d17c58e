#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/graph/audio_node.h"

namespace quorel::audio {

enum class InterpolationQuality {
  Default,  // real-time playback: at least 50 dB SINAD
  High,     // offline rendering: at least 75 dB SINAD
};

// A polyphonic sample player that plays what an SFZ file describes.
//
// Threads: loadInstrument() and the setters run on any non-render thread and may
// block; play() and stop() may come from several threads at once (bridge calls,
// the main queue, the MIDI delivery thread) and never wait for the render
// thread; render() runs on the render thread only.
class SfzInstrument final : public AudioNode {
 public:
  using LogSink = std::function<void(std::string_view line)>;

  struct Options {
    std::uint32_t maxVoices = 256;
    InterpolationQuality quality = InterpolationQuality::Default;
  };

  struct LoadResult {
    bool ok = false;
    std::string error;  // which file failed and why, when !ok
  };

  explicit SfzInstrument(LogSink log = {});
  SfzInstrument(LogSink log, Options options);
  ~SfzInstrument() override;
  SfzInstrument(const SfzInstrument&) = delete;
  SfzInstrument& operator=(const SfzInstrument&) = delete;

  // Parses the file and decodes every sample it names, synchronously. On
  // success the instrument plays the new content from the next block on and the
  // old content is freed off the render thread; on failure it keeps what it had.
  // Unknown opcodes are logged once each with file and line.
  LoadResult loadInstrument(const std::filesystem::path& sfzFile);

  // Instrument-wide envelope. Once set, it overrides the regions' own attack,
  // sustain and release for every note started (attack, sustain) or released
  // (release) afterwards: a note takes the release duration current when it is
  // stopped.
  void setAttackDuration(float seconds);
  void setSustainLevel(float level);  // 0..1
  void setReleaseDuration(float seconds);
  float attackDuration() const;
  float sustainLevel() const;
  float releaseDuration() const;

  void setInterpolation(InterpolationQuality quality);

  // note and velocity 0..127; out-of-range values are ignored. channel 0..15.
  // Velocity 0 releases the note, as a MIDI note-on with velocity 0 does.
  void play(int note, int velocity, int channel);
  // Releases the voices of that note on that channel.
  void stop(int note, int channel);

  // Voices sounding now (for tests and diagnostics; read without locking).
  int activeVoiceCount() const;
  // Regions of the loaded instrument (0 before the first successful load).
  std::size_t regionCount() const;

  void prepare(const RenderFormat& format) override;
  void render(float* left, float* right, std::uint32_t frames) noexcept override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorel::audio
