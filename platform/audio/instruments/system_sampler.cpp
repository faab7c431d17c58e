/*
 * Plays a set of audio files across the keyboard, each note on the file with the nearest root key,
 * resampled by linear interpolation. loadAudioFiles builds a complete set and publishes it through
 * handover_; beginBlock swaps it in, apply starts or fades voices, and renderVoices mixes them.
 * Those three take no lock: load_mutex_ covers only loading and root_keys_, the copy that the zone
 * queries read.
 */
#include "platform/audio/instruments/system_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quorel::audio {

namespace {
constexpr int kDefaultRootKey = 60;
}  // namespace

SystemSampler::SystemSampler(std::string name) : name_(std::move(name)) {}

SystemSampler::~SystemSampler() {
  // The set taken from handover_ is held as a raw pointer, so it is freed here.
  delete active_;
}

Outcome SystemSampler::loadAudioFiles(const std::vector<AudioFile>& files) {
  if (files.empty()) return Outcome::failed(name_ + ": no audio files to load");
  auto set = std::make_unique<ZoneSet>();
  std::vector<int> keys;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const AudioFile& file = files[i];
    if (file.frames() == 0)
      return Outcome::failed(file.path().string() + ": the file holds no samples");
    // Files without a root key go up from 60 by their place in the list: the third gets 62, and
    // none passes 127.
    const int rootKey =
        file.rootKey().value_or(std::min(127, kDefaultRootKey + static_cast<int>(i)));
    set->zones.push_back(Zone{rootKey, file.sampleRate(), nullptr, file});
    keys.push_back(rootKey);
  }
  // Done only when the list is complete: growing it moves the zones, and pointers taken earlier
  // would dangle.
  for (Zone& zone : set->zones) zone.samples = &zone.file.samples();

  std::lock_guard lock(load_mutex_);
  root_keys_ = std::move(keys);
  handover_.publish(std::move(set));
  return Outcome::done();
}

std::size_t SystemSampler::zoneCount() const {
  std::lock_guard lock(load_mutex_);
  return root_keys_.size();
}

std::vector<int> SystemSampler::zoneRootKeys() const {
  std::lock_guard lock(load_mutex_);
  return root_keys_;
}

void SystemSampler::onPrepare(const RenderFormat& format) {
  output_rate_ = format.sampleRate;
  // A voice's step and fade were worked out for the old output rate, so none carries on.
  for (Voice& voice : voices_) voice.active = false;
  handover_.collect();
}

void SystemSampler::beginBlock() noexcept {
  // Voices point into the old zones: new samples start from silence.
  if (!handover_.hasIncoming() || (active_ && !handover_.canRetire())) return;
  for (Voice& voice : voices_) voice.active = false;
  handover_.retire(active_);
  active_ = handover_.take();
}

void SystemSampler::apply(const InstrumentEvent& event) noexcept {
  if (event.kind == InstrumentEvent::Kind::NoteOn) {
    if (!active_ || active_->zones.empty()) return;
    const Zone* best = &active_->zones.front();
    for (const Zone& zone : active_->zones) {
      // On a tie the file loaded first wins: with roots 60 and 62 in that order, note 61 plays 60.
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
    // Source frames per output frame: note 72 on root 60 doubles the speed, so a 44100 Hz file at
    // 48000 Hz steps 2 * 44100 / 48000 = 1.8375.
    slot->step = ratio * best->sampleRate / output_rate_;
    slot->gain = static_cast<float>(event.velocity) / 127.0f;
    slot->note = event.note;
    slot->channel = event.channel;
    slot->active = true;
    return;
  }
  // Clicks follow no controller or wheel.
  if (event.kind != InstrumentEvent::Kind::NoteOff &&
      event.kind != InstrumentEvent::Kind::AllNotesOff) {
    return;
  }
  const auto fadeStep = static_cast<float>(1.0 / (kSystemSamplerStopFadeSeconds * output_rate_));
  for (Voice& voice : voices_) {
    // A voice already fading is passed over and finishes its fade.
    if (!voice.active || voice.channel != event.channel || voice.fadeStep > 0.0f) continue;
    if (event.kind == InstrumentEvent::Kind::AllNotesOff || voice.note == event.note) {
      voice.fadeStep = fadeStep;
    }
  }
}

void SystemSampler::renderVoices(float* left, float* right, std::uint32_t frames) noexcept {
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
      // The last frame has no successor and is blended with itself, which avoids reading past the
      // end.
      const std::size_t next = index + 1 < length ? index + 1 : index;
      const auto frac = static_cast<float>(voice.position - static_cast<double>(index));
      const float l = data.left[index] + (data.left[next] - data.left[index]) * frac;
      const float r = data.right[index] + (data.right[next] - data.right[index]) * frac;
      const float g = voice.gain * voice.fade;
      // Adds to the buffers, so voices sum with each other and with what is already there.
      left[f] += l * g;
      right[f] += r * g;
      voice.position += voice.step;
      voice.fade -= voice.fadeStep;
    }
  }
}

}  // namespace quorel::audio
