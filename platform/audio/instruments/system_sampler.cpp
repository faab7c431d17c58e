#include "platform/audio/instruments/system_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/audio/graph/gain_ramp.h"

namespace quorel::audio {

namespace {
constexpr int kDefaultRootKey = 60;
constexpr double kStopFadeSeconds = 0.01;
}  // namespace

SystemSampler::SystemSampler(std::string name) : name_(std::move(name)) {}
SystemSampler::~SystemSampler() = default;

std::optional<std::string> SystemSampler::loadAudioFiles(const std::vector<AudioFile>& files) {
  if (files.empty()) return name_ + ": no audio files to load";
  auto set = std::make_unique<ZoneSet>();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const AudioFile& file = files[i];
    if (file.frames() == 0) return file.path().string() + ": the file holds no samples";
    const int rootKey =
        file.rootKey().value_or(std::min(127, kDefaultRootKey + static_cast<int>(i)));
    set->zones.push_back(Zone{rootKey, file.sampleRate(), nullptr, file});
  }
  for (Zone& zone : set->zones) zone.samples = &zone.file.samples();

  std::lock_guard lock(load_mutex_);
  set->generation = sets_.empty() ? 1 : sets_.back()->generation + 1;
  published_.store(set.get(), std::memory_order_release);
  sets_.push_back(std::move(set));
  freeUnusedZoneSets();
  return std::nullopt;
}

void SystemSampler::freeUnusedZoneSets() {
  // The render thread takes the newest set at the start of a block and then
  // acknowledges it; everything older than what it acknowledged is unused.
  const std::uint64_t inUse = in_use_generation_.load(std::memory_order_acquire);
  std::erase_if(sets_, [&](const std::unique_ptr<ZoneSet>& set) {
    return set->generation < inUse && set.get() != sets_.back().get();
  });
}

std::size_t SystemSampler::zoneCount() const {
  const ZoneSet* set = published_.load(std::memory_order_acquire);
  return set ? set->zones.size() : 0;
}

std::vector<int> SystemSampler::zoneRootKeys() const {
  std::vector<int> keys;
  if (const ZoneSet* set = published_.load(std::memory_order_acquire)) {
    for (const Zone& zone : set->zones) keys.push_back(zone.rootKey);
  }
  return keys;
}

void SystemSampler::startNote(int note, int velocity, int channel) {
  if (note < 0 || note > 127 || velocity < 0 || velocity > 127 || channel < 0 || channel > 15) {
    return;
  }
  if (velocity == 0) {
    stopNote(note, channel);
    return;
  }
  events_.push({Event::NoteOn, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity),
                static_cast<std::uint8_t>(channel)});
}

void SystemSampler::stopNote(int note, int channel) {
  if (note < 0 || note > 127 || channel < 0 || channel > 15) return;
  events_.push(
      {Event::NoteOff, static_cast<std::uint8_t>(note), 0, static_cast<std::uint8_t>(channel)});
}

void SystemSampler::receiveMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  const int channel = status & 0x0F;
  switch (status & 0xF0) {
    case 0x90:
      startNote(data1 & 0x7F, data2 & 0x7F, channel);
      break;
    case 0x80:
      stopNote(data1 & 0x7F, channel);
      break;
    case 0xB0:
      // All sound off and all notes off.
      if (data1 == 120 || data1 == 123) {
        events_.push({Event::AllOff, 0, 0, static_cast<std::uint8_t>(channel)});
      }
      break;
    default:
      break;
  }
}

void SystemSampler::prepare(const RenderFormat& format) {
  output_rate_ = format.sampleRate;
  applied_volume_ = volume();
  std::lock_guard lock(load_mutex_);
  active_ = published_.load(std::memory_order_acquire);
  for (Voice& voice : voices_) voice.active = false;
  if (active_) in_use_generation_.store(active_->generation, std::memory_order_release);
  freeUnusedZoneSets();
}

void SystemSampler::handle(const Event& event) noexcept {
  if (event.kind == Event::NoteOn) {
    if (!active_ || active_->zones.empty()) return;
    const Zone* best = &active_->zones.front();
    for (const Zone& zone : active_->zones) {
      if (std::abs(zone.rootKey - event.note) < std::abs(best->rootKey - event.note)) best = &zone;
    }
    Voice* slot = nullptr;
    for (Voice& voice : voices_) {
      if (!voice.active) {
        slot = &voice;
        break;
      }
    }
    if (!slot) {
      // Every voice busy: take the one that has played longest.
      slot = &*std::max_element(voices_.begin(), voices_.end(), [](const Voice& a, const Voice& b) {
        return a.position < b.position;
      });
    }
    const double ratio = std::exp2((event.note - best->rootKey) / 12.0);
    *slot = Voice{};
    slot->zone = best;
    slot->step = ratio * best->sampleRate / output_rate_;
    slot->gain = static_cast<float>(event.velocity) / 127.0f;
    slot->note = event.note;
    slot->channel = event.channel;
    slot->active = true;
    return;
  }
  const auto fadeStep = static_cast<float>(1.0 / (kStopFadeSeconds * output_rate_));
  for (Voice& voice : voices_) {
    if (!voice.active || voice.channel != event.channel || voice.fadeStep > 0.0f) continue;
    if (event.kind == Event::AllOff || voice.note == event.note) voice.fadeStep = fadeStep;
  }
}

void SystemSampler::render(float* left, float* right, std::uint32_t frames) noexcept {
  std::fill(left, left + frames, 0.0f);
  std::fill(right, right + frames, 0.0f);

  ZoneSet* newest = published_.load(std::memory_order_acquire);
  if (newest != active_) {
    // Voices point into the old zones: new samples start from silence.
    for (Voice& voice : voices_) voice.active = false;
    active_ = newest;
    if (active_) in_use_generation_.store(active_->generation, std::memory_order_release);
  }
  while (auto event = events_.pop()) handle(*event);

  for (Voice& voice : voices_) {
    if (!voice.active) continue;
    const auto& data = *voice.zone->samples;
    const std::size_t length = data.left.size();
    for (std::uint32_t f = 0; f < frames; ++f) {
      const auto index = static_cast<std::size_t>(voice.position);
      if (index >= length || voice.fade <= 0.0f) {
        voice.active = false;
        break;
      }
      const std::size_t next = index + 1 < length ? index + 1 : index;
      const auto frac = static_cast<float>(voice.position - static_cast<double>(index));
      const float l = data.left[index] + (data.left[next] - data.left[index]) * frac;
      const float r = data.right[index] + (data.right[next] - data.right[index]) * frac;
      const float g = voice.gain * voice.fade;
      left[f] += l * g;
      right[f] += r * g;
      voice.position += voice.step;
      voice.fade -= voice.fadeStep;
    }
  }

  applied_volume_ = applyGainRamp(left, right, frames, applied_volume_,
                                  volume_.load(std::memory_order_relaxed));
}

}  // namespace quorel::audio
