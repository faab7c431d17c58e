#include "platform/audio/instruments/sfz/sfz_engine.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/audio_config.h"

namespace quorel::audio::sfz {

Engine::Engine(std::uint32_t maxVoices)
    : maxVoices_(std::clamp(maxVoices, 1u, kSfzMaxVoices)),
      // Twice the limit: stolen voices fade out in slots of their own.
      voices_(static_cast<std::size_t>(maxVoices_) * 2),
      pool_(maxVoices_ * 2) {
  selected_.reserve(kMaxRegionsPerNote);
}

void Engine::prepare(double sampleRate, std::uint32_t maxFrames) {
  sampleRate_ = sampleRate > 0 ? sampleRate : kDefaultSampleRate;
  envelopeBuffer_.assign(std::max(maxFrames, 64u), 0.0f);
  for (auto& v : voices_) v.active = false;
  pool_.clear();
  activeCount_ = 0;
}

float Engine::random() {
  rng_ ^= rng_ << 13;
  rng_ ^= rng_ >> 17;
  rng_ ^= rng_ << 5;
  return static_cast<float>(rng_ >> 8) * (1.0f / 16777216.0f);
}

// The regions of a key list that answer this velocity, round-robin turn and
// random draw.
std::vector<std::uint32_t>& Engine::selectRegions(Program& program,
                                                  const std::vector<std::uint32_t>& from,
                                                  int velocity) {
  selected_.clear();
  const float dice = random();
  for (std::uint32_t index : from) {
    const Region& r = program.regions[index];
    if (velocity < r.lovel || velocity > r.hivel) continue;
    if (r.seqLength > 1) {
      std::uint32_t& counter = program.sequenceCounters[index];
      bool turn =
          static_cast<int>(counter % static_cast<std::uint32_t>(r.seqLength)) == r.seqPosition - 1;
      ++counter;
      if (!turn) continue;
    }
    if (dice < r.lorand || (dice >= r.hirand && r.hirand < 1.0f)) continue;
    if (selected_.size() < selected_.capacity()) selected_.push_back(index);
  }
  return selected_;
}

void Engine::noteOn(Program& program, int note, int velocity, int channel, float attackOverride,
                    float sustainOverride) {
  if (!prepared()) return;
  lastVelocity_[channel][note] = static_cast<std::uint8_t>(velocity);
  auto& chosen = selectRegions(program, program.attackRegions[note], velocity);
  // A region's group silences the voices whose off_by names it.
  for (std::uint32_t index : chosen) {
    const Region& r = program.regions[index];
    if (r.group == 0) continue;
    for (std::uint32_t slot : pool_.used()) {
      Voice& v = voices_[slot];
      if (pool_.isStolen(slot) || v.region->offBy != r.group) continue;
      if (v.region->offMode == OffMode::Fast) {
        steal(slot);
      } else if (!v.envelope.releasing()) {
        release(slot, v.region->offMode == OffMode::Time ? v.region->offTime : v.region->release);
      }
    }
  }
  for (std::uint32_t index : chosen) {
    const Region& r = program.regions[index];
    startVoice(program, r, note, velocity, channel, attackOverride, sustainOverride,
               r.loopMode == LoopMode::OneShot);
  }
}

void Engine::noteOff(Program& program, int note, int channel, float releaseOverride) {
  if (!prepared()) return;
  for (std::uint32_t slot = pool_.firstOnKey(channel, note); slot != VoicePool::kNone;
       slot = pool_.nextOnKey(slot)) {
    Voice& v = voices_[slot];
    if (v.released || v.ignoresNoteOff) continue;
    release(slot, releaseOverride >= 0 ? releaseOverride : v.region->release);
    if (v.region->loopMode == LoopMode::LoopSustain) v.looping = false;
  }
  if (!program.releaseRegions[note].empty()) {
    int velocity = lastVelocity_[channel][note];
    auto& chosen = selectRegions(program, program.releaseRegions[note], velocity);
    for (std::uint32_t index : chosen) {
      startVoice(program, program.regions[index], note, velocity, channel, -1, -1, true);
    }
  }
}

void Engine::allNotesOff(int channel, float releaseOverride) {
  if (!prepared()) return;
  for (std::uint32_t slot : pool_.used()) {
    Voice& v = voices_[slot];
    if (v.channel != channel || v.released || v.ignoresNoteOff) continue;
    release(slot, releaseOverride >= 0 ? releaseOverride : v.region->release);
    if (v.region->loopMode == LoopMode::LoopSustain) v.looping = false;
  }
}

void Engine::release(std::uint32_t slot, float seconds) {
  Voice& v = voices_[slot];
  v.released = true;
  v.envelope.release(seconds, sampleRate_);
  pool_.release(slot);
}

void Engine::steal(std::uint32_t slot) {
  Voice& v = voices_[slot];
  v.released = true;
  v.envelope.release(kStealFadeSeconds, sampleRate_);
  pool_.steal(slot);
}

void Engine::end(std::uint32_t slot) {
  voices_[slot].active = false;
  pool_.end(slot);
}

void Engine::makeRoom(const Region& region, int note) {
  // Per-group limits first: the oldest voice of the group (or of the group
  // and note) makes room.
  if (region.polyphony > 0 || region.notePolyphony > 0) {
    int inGroup = 0, onNote = 0;
    std::uint32_t oldestGroup = VoicePool::kNone, oldestNote = VoicePool::kNone;
    auto older = [&](std::uint32_t a, std::uint32_t b) {
      return b == VoicePool::kNone || voices_[a].age < voices_[b].age;
    };
    for (std::uint32_t slot : pool_.used()) {
      const Voice& v = voices_[slot];
      if (pool_.isStolen(slot) || v.region->group != region.group) continue;
      ++inGroup;
      if (older(slot, oldestGroup)) oldestGroup = slot;
      if (v.note == note) {
        ++onNote;
        if (older(slot, oldestNote)) oldestNote = slot;
      }
    }
    if (region.notePolyphony > 0 && onNote >= region.notePolyphony) {
      steal(oldestNote);
      if (oldestGroup == oldestNote) --inGroup;
    }
    if (region.polyphony > 0 && inGroup >= region.polyphony && oldestGroup != VoicePool::kNone &&
        !pool_.isStolen(oldestGroup)) {
      steal(oldestGroup);
    }
  }
  // The instrument-wide limit: the oldest released voice goes first, then the
  // oldest of all.
  if (pool_.countedVoices() >= maxVoices_) {
    const std::uint32_t released = pool_.oldestReleased();
    steal(released != VoicePool::kNone ? released : pool_.oldestCounted());
  }
  // Every slot busy fading: the longest-fading one is cut.
  if (!pool_.hasFreeSlot()) {
    const std::uint32_t stolen = pool_.longestStolen();
    end(stolen != VoicePool::kNone ? stolen : pool_.oldestCounted());
  }
}

void Engine::startVoice(Program& program, const Region& r, int note, int velocity, int channel,
                        float attackOverride, float sustainOverride, bool ignoresNoteOff) {
  if (r.offset > r.end) return;
  makeRoom(r, note);
  const std::uint32_t slot = pool_.start(channel, note, ++clock_, ignoresNoteOff);
  if (slot == VoicePool::kNone) return;
  Voice& v = voices_[slot];
  v = Voice{};
  v.active = true;
  v.region = &r;
  v.program = &program;
  v.note = note;
  v.channel = channel;
  v.age = clock_;
  v.ignoresNoteOff = ignoresNoteOff;
  v.released = ignoresNoteOff;
  v.looping = r.loopMode == LoopMode::LoopContinuous || r.loopMode == LoopMode::LoopSustain;

  double semitones = (note - r.keycenter) * static_cast<double>(r.keytrack) + r.pitchOffset;
  double ratio = std::exp2(semitones / 12.0) * r.sample->sampleRate / sampleRate_;
  ratio = std::clamp(ratio, 1.0 / 65536.0, 64.0);
  v.step = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(ratio * 4294967296.0));
  v.pos = static_cast<std::uint64_t>(r.offset) << 32;

  float curve = static_cast<float>(velocity * velocity) / (127.0f * 127.0f);
  float track = r.veltrack;
  float velocityGain = track >= 0 ? 1.0f - track * (1.0f - curve) : 1.0f + track * curve;
  v.gainLeft = r.gain * velocityGain * r.gainLeft;
  v.gainRight = r.gain * velocityGain * r.gainRight;

  float attack = attackOverride >= 0 ? attackOverride : r.attack;
  float sustain = sustainOverride >= 0 ? sustainOverride : r.sustain;
  v.envelope.start(r.delay, attack, r.hold, r.decay, sustain, sampleRate_);
}

void Engine::fadeOutAll() {
  for (std::uint32_t slot : pool_.used()) {
    if (!pool_.isStolen(slot)) steal(slot);
  }
}

void Engine::kill(const Program* program) {
  // Backwards: ending a voice moves the last one into its place.
  const auto& used = pool_.used();
  for (std::size_t i = used.size(); i-- > 0;) {
    if (voices_[used[i]].program == program) end(used[i]);
  }
}

bool Engine::uses(const Program* program) const {
  for (std::uint32_t slot : pool_.used()) {
    if (voices_[slot].program == program) return true;
  }
  return false;
}

void Engine::render(float* left, float* right, std::uint32_t frames, bool highQuality) {
  if (!prepared()) return;
  const std::uint32_t chunk = static_cast<std::uint32_t>(envelopeBuffer_.size());
  const auto& used = pool_.used();
  for (std::size_t i = 0; i < used.size();) {
    const std::uint32_t slot = used[i];
    Voice& v = voices_[slot];
    for (std::uint32_t offset = 0; offset < frames && v.active; offset += chunk) {
      int n = static_cast<int>(std::min(chunk, frames - offset));
      bool sounding = v.envelope.process(envelopeBuffer_.data(), n);
      renderVoice(v, tables_, envelopeBuffer_.data(), n, left + offset, right + offset,
                  highQuality);
      if (!sounding) v.active = false;
    }
    if (v.active) {
      ++i;
    } else {
      end(slot);  // the last voice moves here: look at this place again
    }
  }
  activeCount_ = static_cast<int>(used.size());
}

}  // namespace quorel::audio::sfz
