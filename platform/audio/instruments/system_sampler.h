#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/instruments/audio_file.h"
#include "platform/audio/instruments/instrument.h"
#include "platform/audio/instruments/program_handover.h"
#include "platform/core/outcome.h"

namespace quorel::audio {

// The system's simple sampler: one zone per loaded audio file, each sounding
// unshifted at its root key (from the file's sampler chunk, else 60 upwards in
// list order); a note plays the zone with the nearest root key, pitch-shifted.
// Notes are one-shot: a stop fades the voice out quickly.
//
// Threads: loadAudioFiles() on any non-render thread; notes and levels as every
// Instrument's; render() on the render thread.
class SystemSampler final : public Instrument {
 public:
  static constexpr int kMaxVoices = kSystemSamplerVoices;

  explicit SystemSampler(std::string name);
  ~SystemSampler() override;

  const std::string& name() const { return name_; }

  // Replaces every zone; voices of the old zones stop at once. An empty list is
  // refused with a reason and changes nothing, as does a list that cannot be
  // used.
  Outcome loadAudioFiles(const std::vector<AudioFile>& files);
  std::size_t zoneCount() const;
  // The root key of each zone, in load order.
  std::vector<int> zoneRootKeys() const;

 private:
  struct Zone {
    int rootKey = 60;
    double sampleRate = kDefaultSampleRate;
    AudioFile::Samples const* samples = nullptr;
    AudioFile file;  // keeps the samples alive
  };
  struct ZoneSet {
    std::vector<Zone> zones;
  };
  struct Voice {
    const Zone* zone = nullptr;
    double position = 0.0;
    double step = 1.0;
    float gain = 0.0f;
    float fade = 1.0f;      // 1 until released, then falls to 0
    float fadeStep = 0.0f;  // per frame once released
    int note = -1;
    int channel = 0;
    bool active = false;
  };

  void onPrepare(const RenderFormat& format) override;
  void beginBlock() noexcept override;
  void apply(const InstrumentEvent& event) noexcept override;
  void renderVoices(float* left, float* right, std::uint32_t frames) noexcept override;

  std::string name_;

  mutable std::mutex load_mutex_;  // loaders only, never the render thread
  std::vector<int> root_keys_;     // of the newest zones, guarded by load_mutex_
  ProgramHandover<ZoneSet> handover_;

  // Render thread only (and prepare(), while nothing renders).
  ZoneSet* active_ = nullptr;
  double output_rate_ = kDefaultSampleRate;
  std::array<Voice, kMaxVoices> voices_{};
};

}  // namespace quorel::audio
