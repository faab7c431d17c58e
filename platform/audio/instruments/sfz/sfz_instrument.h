#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/audio/instruments/instrument.h"
#include "platform/audio/instruments/sfz/interpolation_quality.h"
#include "platform/core/log_line.h"

namespace quorel::audio {

// A polyphonic sample player that plays what an SFZ file describes.
//
// Threads: loadInstrument() and the setters run on any non-render thread and may
// block; notes and levels as every Instrument's; render() on the render thread
// only.
class SfzInstrument final : public Instrument {
 public:
  struct Options {
    std::uint32_t maxVoices = kSfzDefaultVoices;  // at most kSfzMaxVoices
    InterpolationQuality quality = InterpolationQuality::Default;
  };

  struct LoadResult {
    bool ok = false;
    std::string error;  // which file failed and why, when !ok
  };

  explicit SfzInstrument(LogLine log = {});
  SfzInstrument(LogLine log, Options options);
  ~SfzInstrument() override;

  // Parses the file and decodes every sample it names, synchronously. On
  // success the instrument plays the new content from the next block on (the
  // old voices fade out) and the old content is freed off the render thread; on
  // failure it keeps what it had. Unknown opcodes are logged once each with file
  // and line.
  LoadResult loadInstrument(const std::filesystem::path& sfzFile);

  // Instrument-wide envelope. Once set, it overrides the regions' own attack,
  // sustain and release for every note started (attack, sustain) or stopped
  // (release) afterwards: a note takes the release duration current when its
  // stop is sent.
  void setAttackDuration(float seconds);
  void setSustainLevel(float level);  // 0..1
  void setReleaseDuration(float seconds);
  float attackDuration() const;
  float sustainLevel() const;
  float releaseDuration() const;

  void setInterpolation(InterpolationQuality quality);

  // Voices sounding now (for tests and diagnostics; read without locking).
  int activeVoiceCount() const;
  // Regions of the loaded instrument (0 before the first successful load).
  std::size_t regionCount() const;

 private:
  struct Impl;

  void onSend(InstrumentEvent& event) const override;
  void onPrepare(const RenderFormat& format) override;
  void beginBlock() noexcept override;
  void apply(const InstrumentEvent& event) noexcept override;
  void renderVoices(float* left, float* right, std::uint32_t frames) noexcept override;
  void endBlock() noexcept override;

  std::unique_ptr<Impl> impl_;
};

}  // namespace quorel::audio
