#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/graph/audio_node.h"
#include "platform/audio/graph/lock_free_queue.h"
#include "platform/audio/instruments/audio_file.h"
#include "platform/audio/instruments/midi_input.h"

namespace quorel::audio {

// The system's simple sampler: one zone per loaded audio file, each sounding
// unshifted at its root key (from the file's sampler chunk, else 60 upwards in
// list order); a note plays the zone with the nearest root key, pitch-shifted.
// Notes are one-shot: a stop fades the voice out quickly.
//
// Threads: loadAudioFiles() and setVolume() on any non-render thread; notes from
// any thread, also through midiInput(); render() on the render thread.
class SystemSampler final : public AudioNode, public MidiInput {
 public:
  static constexpr int kMaxVoices = 32;

  explicit SystemSampler(std::string name);
  ~SystemSampler() override;
  SystemSampler(const SystemSampler&) = delete;
  SystemSampler& operator=(const SystemSampler&) = delete;

  const std::string& name() const { return name_; }

  // Replaces every zone. An empty list is refused with a reason and changes
  // nothing, as does a list that cannot be used.
  std::optional<std::string> loadAudioFiles(const std::vector<AudioFile>& files);
  std::size_t zoneCount() const;
  // The root key of each zone, in load order.
  std::vector<int> zoneRootKeys() const;

  void setVolume(float volume) { volume_.store(volume, std::memory_order_relaxed); }
  float volume() const { return volume_.load(std::memory_order_relaxed); }

  void startNote(int note, int velocity, int channel);
  void stopNote(int note, int channel);
  MidiInput& midiInput() { return *this; }
  void receiveMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override;

  void prepare(const RenderFormat& format) override;
  void render(float* left, float* right, std::uint32_t frames) noexcept override;

 private:
  struct Zone {
    int rootKey = 60;
    double sampleRate = kDefaultSampleRate;
    AudioFile::Samples const* samples = nullptr;
    AudioFile file;  // keeps the samples alive
  };
  struct ZoneSet {
    std::uint64_t generation = 0;
    std::vector<Zone> zones;
  };
  struct Event {
    enum Kind : std::uint8_t { NoteOn, NoteOff, AllOff } kind = NoteOn;
    std::uint8_t note = 0, velocity = 0, channel = 0;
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

  void handle(const Event& event) noexcept;
  void freeUnusedZoneSets();  // caller holds load_mutex_

  std::string name_;
  std::atomic<float> volume_{1.0f};
  LockFreeQueue<Event, 1024> events_;

  std::mutex load_mutex_;  // loaders only, never the render thread
  std::vector<std::unique_ptr<ZoneSet>> sets_;
  std::atomic<ZoneSet*> published_{nullptr};
  std::atomic<std::uint64_t> in_use_generation_{0};

  // Render thread only (and prepare(), while nothing renders).
  ZoneSet* active_ = nullptr;
  double output_rate_ = kDefaultSampleRate;
  float applied_volume_ = 1.0f;
  std::array<Voice, kMaxVoices> voices_{};
};

}  // namespace quorel::audio
