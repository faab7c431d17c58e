/*
 * Turns notes, pedals, controllers and the wheel into voices of a program's regions, and mixes
 * those voices in blocks. A note or a controller move picks regions, makeRoom frees a place within
 * the limits, and startVoice works out the fixed part of pitch, level and filters; modulate adds
 * the moving part while the voice renders. Letting go and stealing just start a fade: a voice's
 * slot is given back once rendering finds the voice inactive, or when it is cut outright. Channels
 * hold the state that voices read, and their change counter tells a standing voice when to work
 * its values out again. prepare has to come first, since it sizes the buffers and clears voices
 * and channels.
 */
#include "platform/audio/instruments/sfz/sfz_engine.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/audio_config.h"
#include "platform/audio/instruments/sfz/sfz_fast_math.h"

namespace quorel::audio::sfz {
namespace {

// The step is a 32.32 fixed-point count of sample frames per output frame: a baseStep of 1 raised
// by 1200 cents gives 2.0, stored as 2 shifted left by 32. The clamp keeps extreme tuning between
// 1/65536 and 64 frames, so a voice keeps moving forward and the conversion can't overflow.
std::uint64_t stepFor(double baseStep, float cents) {
  double ratio = baseStep * static_cast<double>(exp2Fast(cents / 1200.0f));
  ratio = std::clamp(ratio, 1.0 / 65536.0, 64.0);
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(ratio * 4294967296.0));
}

// An EQ band's width in octaves as the resonance (dB over a Butterworth Q)
// that the filter takes.
float bandwidthAsResonance(float octaves) {
  // One octave gives a Q of 1.414, twice Butterworth's 0.707, so 6.02 dB. The floor of 0.01
  // octaves keeps controllers that pull the width to zero or below from dividing by zero.
  const double q = 1.0 / (2.0 * std::sinh(std::log(2.0) / 2.0 * std::max(octaves, 0.01f)));
  return static_cast<float>(20.0 * std::log10(q * std::sqrt(2.0)));
}

// Positions are kept normalized, 0..1, and the array reaches past MIDI's 127 to hold the extended
// controllers, which are cleared here too.
void setDefaultControllers(std::array<float, kControllerCount>& cc) {
  cc.fill(0.0f);
  cc[7] = 100.0f / 127.0f;  // volume
  cc[10] = 64.0f / 127.0f;  // pan: the middle
  cc[11] = 1.0f;            // expression
  cc[128] = 0.5f;           // the wheel in the middle
}

// Rounds rather than truncates, so a value stored as n/127 comes back as exactly n and range tests
// at the edges hold.
int midiValue(float normalized) {
  return static_cast<int>(std::lround(normalized * 127.0f));
}

// A scale's tuning moves a key as far as the region follows the keyboard: a
// drum or a sound that keeps its pitch on every key keeps it on a retuned one.
float tuningCents(const std::array<float, 12>& tuning, const Region& r, int note) {
  // With a keytrack of 0.5 a scale degree tuned 20 cents up moves the region 10 cents; with 0 it
  // stays put. The note must not be negative, as it picks the array's entry.
  return tuning[static_cast<std::size_t>(note % 12)] * r.keytrack;
}

}  // namespace

Engine::Engine(std::uint32_t maxVoices)
    : maxVoices_(std::clamp(maxVoices, 1u, kSfzMaxVoices)),
      // Twice the limit: stolen voices fade out in slots of their own.
      voices_(static_cast<std::size_t>(maxVoices_) * 2),
      pool_(maxVoices_ * 2) {
  // selectRegions takes this capacity as its limit, so choosing regions during a note doesn't
  // allocate.
  selected_.reserve(kMaxRegionsPerNote);
  for (auto& c : channels_) setDefaultControllers(c.cc);
}

// Starts from silence: sounding voices are dropped without a fade, and bend range, tuning and held
// keys return to a new channel's values, so a caller that set them must set them again. A rate of
// zero or less falls back to the default, and buffers hold at least 64 frames.
void Engine::prepare(double sampleRate, std::uint32_t maxFrames) {
  sampleRate_ = sampleRate > 0 ? sampleRate : kDefaultSampleRate;
  const std::size_t frames = std::max(maxFrames, 64u);
  envelopeBuffer_.assign(frames, 0.0f);
  scratchLeft_.assign(frames, 0.0f);
  scratchRight_.assign(frames, 0.0f);
  mix_.assign(2 * frames, 0.0f);
  scratchBoth_.assign(2 * frames, 0.0f);
  for (auto& v : voices_) v.active = false;
  pool_.clear();
  activeCount_ = 0;
  frame_ = 0;
  for (auto& c : channels_) {
    // The last keyswitch outlives the reset, so the articulation that was chosen stays chosen.
    const int lastSwitch = c.lastSwitch;
    c = Channel{};
    c.lastSwitch = lastSwitch;
    setDefaultControllers(c.cc);
    ++c.changes;
  }
}

// Gives the channels a program's starting state. A negative entry in initialCc means the program
// sets nothing there, and the controller keeps its position.
void Engine::adopt(const Program& program) {
  for (auto& c : channels_) {
    for (std::size_t cc = 0; cc < program.initialCc.size(); ++cc) {
      if (program.initialCc[cc] >= 0) c.cc[cc] = program.initialCc[cc];
    }
    c.lastSwitch = program.defaultSwitch;
    ++c.changes;
  }
}

// A xorshift generator: the state must not be zero, or it would stay zero. The top 24 bits fit a
// float exactly, so the result lies in 0..1 with 1 itself left out.
float Engine::random() {
  rng_ ^= rng_ << 13;
  rng_ ^= rng_ >> 17;
  rng_ ^= rng_ << 5;
  return static_cast<float>(rng_ >> 8) * (1.0f / 16777216.0f);
}

// The amount is what a controller adds where its curve reads 1: an amount of 1200 at a curve value
// of 0.5 adds 600. Contributions are summed, so their order doesn't matter.
float Engine::ccSumOf(const CcAmounts& list, const Channel& channel, const Program& program) const {
  float sum = 0;
  for (const CcAmount& m : list) {
    sum += m.amount * program.curves.at(m.curve, channel.cc[static_cast<std::size_t>(m.cc)]);
  }
  return sum;
}

// The regions of a key list that answer this velocity, round-robin turn,
// random draw, controllers, keyswitch and legato state.
std::vector<std::uint32_t>& Engine::selectRegions(Program& program,
                                                  const std::vector<std::uint32_t>& from,
                                                  int velocity, int channel, bool release) {
  // The result lives in this one shared list, so a caller must be done with it before the next
  // selection.
  selected_.clear();
  const Channel& c = channels_[static_cast<std::size_t>(channel)];
  // Counts the keys held before this note, which is why noteOn selects first and marks its own key
  // as held afterwards.
  const bool legato = c.heldNotes > 0;
  // One draw serves the whole selection, so regions that split 0..1 between them give exactly one
  // answer: with 0..0.5 and 0.5..1, a draw of 0.5 takes the second alone.
  const float dice = random();
  for (std::uint32_t index : from) {
    const Region& r = program.regions[index];
    if (velocity < r.lovel || velocity > r.hivel) continue;
    // The region's channel limits count from 1, the engine's channels from 0.
    if (channel + 1 < r.d->lochan || channel + 1 > r.d->hichan) continue;
    if (!release &&
        ((r.trigger == Trigger::First && legato) || (r.trigger == Trigger::Legato && !legato))) {
      continue;
    }
    bool controllersAllow = true;
    for (const auto& range : r.d->ccRanges) {
      const int value = midiValue(c.cc[static_cast<std::size_t>(range.cc)]);
      if (value < range.lo || value > range.hi) controllersAllow = false;
    }
    if (!controllersAllow) continue;
    // A negative switchLo marks a region that no keyswitch governs.
    if (r.switchLo >= 0 && (c.lastSwitch < r.switchLo || c.lastSwitch > r.switchHi)) continue;
    // The turn advances just for notes that passed the tests above, and also when this isn't the
    // region's turn. With a length of 3 and position 2 the region answers at counts 1, 4, 7. The
    // random test comes later, so a region it turns down has still used its turn.
    if (r.seqLength > 1) {
      std::uint32_t& counter = program.sequenceCounters[index];
      bool turn =
          static_cast<int>(counter % static_cast<std::uint32_t>(r.seqLength)) == r.seqPosition - 1;
      ++counter;
      if (!turn) continue;
    }
    if (dice < r.lorand || (dice >= r.hirand && r.hirand < 1.0f)) continue;
    // Regions beyond the reserved capacity are left out, since growing the list would allocate.
    if (selected_.size() < selected_.capacity()) selected_.push_back(index);
  }
  return selected_;
}

// Order matters here: the key's state and keyswitch are updated, regions are chosen, their groups
// silence older voices, and the new voices start last. Channel and note index arrays directly, so
// they must already be in range. Negative overrides leave the region's own attack and sustain.
void Engine::noteOn(Program& program, int note, int velocity, int channel, float attackOverride,
                    float sustainOverride) {
  if (!prepared()) return;
  Channel& c = channels_[static_cast<std::size_t>(channel)];
  c.velocity[static_cast<std::size_t>(note)] = static_cast<std::uint8_t>(velocity);
  c.noteOnFrame[static_cast<std::size_t>(note)] = frame_;
  // Striking the key again drops a release sound that was still waiting for the pedal.
  c.releaseOnPedal[static_cast<std::size_t>(note)] = false;
  // The format's extended controllers that a note sets: its velocity (131)
  // and its key (133), read as the note's voices start.
  c.cc[131] = static_cast<float>(velocity) / 127.0f;
  c.cc[133] = static_cast<float>(note) / 127.0f;
  ++c.changes;
  // Set before the selection, so a key that is both a switch and a sound already plays under its
  // own switch.
  if (program.keyswitch[static_cast<std::size_t>(note)]) c.lastSwitch = note;
  auto& chosen = selectRegions(program, program.attackRegions[static_cast<std::size_t>(note)],
                               velocity, channel, false);
  // A second note-on without a note-off between must not count the key twice, or heldNotes would
  // stay above zero and legato would stick.
  if (!c.held[static_cast<std::size_t>(note)]) {
    c.held[static_cast<std::size_t>(note)] = true;
    ++c.heldNotes;
  }
  // A region's group silences the voices whose off_by names it.
  for (std::uint32_t index : chosen) {
    // This runs before the note's own voices exist, so regions that share a group and name it in
    // off_by don't cut each other within one note.
    const Region& r = program.regions[index];
    if (r.group == 0) continue;
    for (std::uint32_t slot : pool_.used()) {
      Voice& v = voices_[slot];
      if (pool_.isStolen(slot) || v.region->offBy != r.group) continue;
      // Fast mode takes the short steal fade; the others use the envelope's release, and a voice
      // already in its release keeps the one it has.
      if (v.region->offMode == OffMode::Fast) {
        steal(slot);
      } else if (!v.envelope.releasing()) {
        release(slot, v.region->offMode == OffMode::Time ? v.region->offTime : v.region->release,
                v.region->d->ampeg.releaseShape);
      }
    }
  }
  // The chosen list is still the shared one: nothing from the selection to here may select again.
  // One-shot regions start as voices that ignore the note-off.
  for (std::uint32_t index : chosen) {
    const Region& r = program.regions[index];
    startVoice(program, r, note, velocity, channel, attackOverride, sustainOverride,
               r.loopMode == LoopMode::OneShot);
  }
}

// Zero or more in releaseOverride replaces the region's release time. A negative one asks for the
// region's own, moved by velocity and controllers: 0.5 s with a vel2release of -0.2 gives 0.3 s at
// velocity 127.
void Engine::releaseVoice(std::uint32_t slot, float releaseOverride) {
  Voice& v = voices_[slot];
  if (releaseOverride >= 0) {
    // The instrument-wide release is the app's own fade: a straight line.
    release(slot, releaseOverride, 0.0f);
  } else {
    const Channel& c = channels_[static_cast<std::size_t>(v.channel)];
    const EgDesc& eg = v.region->d->ampeg;
    float seconds = v.region->release + eg.vel2release * static_cast<float>(v.velocity) / 127.0f +
                    ccSum(eg.releaseCc, c, *v.program);
    release(slot, std::max(seconds, 0.0f), eg.releaseShape);
  }
  // Lets the sample run on past its loop while the release fades it.
  if (v.region->loopMode == LoopMode::LoopSustain) v.looping = false;
}

// The voices of the key are let go or handed to the pedal first, then the release regions sound,
// at once or when the pedal comes up.
void Engine::noteOff(Program& program, int note, int channel, float releaseOverride) {
  if (!prepared()) return;
  Channel& c = channels_[static_cast<std::size_t>(channel)];
  // A stray note-off for a key that isn't held must not lower the count.
  if (c.held[static_cast<std::size_t>(note)]) {
    c.held[static_cast<std::size_t>(note)] = false;
    --c.heldNotes;
  }
  // The next slot is asked for after this one was released, so releasing must leave the key's
  // chain intact.
  for (std::uint32_t slot = pool_.firstOnKey(channel, note); slot != VoicePool::kNone;
       slot = pool_.nextOnKey(slot)) {
    Voice& v = voices_[slot];
    if (v.released || v.ignoresNoteOff || v.sustained) continue;
    // The region decides whether a pedal holds the voice. The sustained mark keeps a later
    // note-off from releasing it, and releasePedalled looks for that mark.
    if (pedalDown(c, *v.region)) {
      v.sustained = true;
      continue;
    }
    releaseVoice(slot, releaseOverride);
  }
  if (program.releaseRegions[static_cast<std::size_t>(note)].empty()) return;
  if (c.cc[64] >= 0.5f) {
    // The key is up but the pedal still holds the string: its release sounds
    // when the pedal comes up.
    c.releaseOnPedal[static_cast<std::size_t>(note)] = true;
  } else {
    releaseTriggers(program, note, channel);
  }
}

void Engine::releaseTriggers(Program& program, int note, int channel) {
  // Plays at the velocity the key was struck with, not one from the note-off. These voices ignore
  // note-offs, as their key is already up.
  const int velocity =
      channels_[static_cast<std::size_t>(channel)].velocity[static_cast<std::size_t>(note)];
  auto& chosen = selectRegions(program, program.releaseRegions[static_cast<std::size_t>(note)],
                               velocity, channel, true);
  for (std::uint32_t index : chosen) {
    startVoice(program, program.regions[index], note, velocity, channel, -1, -1, true);
  }
}

// Lets go of voices the pedal holds as well, and drops waiting release sounds instead of playing
// them. Voices that ignore note-offs run on.
void Engine::allNotesOff(int channel, float releaseOverride) {
  if (!prepared()) return;
  Channel& c = channels_[static_cast<std::size_t>(channel)];
  c.held.fill(false);
  c.releaseOnPedal.fill(false);
  c.heldNotes = 0;
  for (std::uint32_t slot : pool_.used()) {
    Voice& v = voices_[slot];
    if (v.channel != channel || v.released || v.ignoresNoteOff) continue;
    releaseVoice(slot, releaseOverride);
  }
}

// The program may be null: pedals still release voices then, but no release sounds or
// controller-started regions play. Numbers outside 0..127 are ignored, so the extended controllers
// can't be set from here.
void Engine::controller(Program* program, int channel, int cc, int value, float releaseOverride) {
  if (!prepared() || cc < 0 || cc >= 128) return;
  Channel& c = channels_[static_cast<std::size_t>(channel)];
  // Kept from before the change because both the pedal and the trigger ranges react to a crossing,
  // not to a position.
  const float old = c.cc[static_cast<std::size_t>(cc)];
  const float now = static_cast<float>(std::clamp(value, 0, 127)) / 127.0f;
  ++c.changes;
  if (cc == 121) {
    // Reset all controllers: the pedal comes up with the rest.
    setDefaultControllers(c.cc);
    c.bend = 0;
    releasePedalled(program, channel, releaseOverride);
    return;
  }
  c.cc[static_cast<std::size_t>(cc)] = now;
  // The fall through the middle is tested for whichever controller moved; releasePedalled then
  // asks pedalDown per voice whether it is still held.
  if (old >= 0.5f && now < 0.5f) releasePedalled(program, channel, releaseOverride);
  if (!program) return;
  // Regions that a controller moving into their range starts.
  const int before = midiValue(old), after = std::clamp(value, 0, 127);
  for (std::uint32_t index : program->ccRegions) {
    const Region& r = program->regions[index];
    for (const auto& range : r.d->onCcRanges) {
      if (range.cc != cc) continue;
      // Entering the range starts a voice, moving within it does not: for 64..127, a move from 60
      // to 70 starts one and from 70 to 80 none.
      const bool inside = after >= range.lo && after <= range.hi;
      const bool wasInside = before >= range.lo && before <= range.hi;
      if (inside && !wasInside) {
        // No key was struck, so the region's center key at full velocity stands in, clamped
        // because it indexes per-key arrays. The voice answers a note-off on that key.
        startVoice(*program, r, std::clamp(r.keycenter, 0, 127), 127, channel, -1, -1, false);
      }
    }
  }
}

// Expects the channel's controllers to hold their new values already, since it reads the pedal
// from them.
void Engine::releasePedalled(Program* program, int channel, float releaseOverride) {
  Channel& c = channels_[static_cast<std::size_t>(channel)];
  for (std::uint32_t slot : pool_.used()) {
    Voice& v = voices_[slot];
    if (v.channel != channel || !v.sustained || v.released || pedalDown(c, *v.region)) continue;
    v.sustained = false;
    releaseVoice(slot, releaseOverride);
  }
  // Waiting release sounds follow controller 64 itself; while it is down they stay marked for a
  // later call.
  if (c.cc[64] >= 0.5f) return;
  for (int note = 0; note < 128; ++note) {
    if (!c.releaseOnPedal[static_cast<std::size_t>(note)]) continue;
    // Cleared even without a program, so an old mark can't sound under a program that arrives
    // later.
    c.releaseOnPedal[static_cast<std::size_t>(note)] = false;
    if (program) releaseTriggers(*program, note, channel);
  }
}

void Engine::pitchBend(int channel, int value) {
  Channel& c = channels_[static_cast<std::size_t>(channel)];
  // The range is lopsided, so each side has its own divisor: -8192 gives exactly -1 and 8191
  // exactly 1.
  c.bend = static_cast<float>(std::clamp(value, -8192, 8191)) / (value < 0 ? 8192.0f : 8191.0f);
  c.cc[128] = 0.5f * (c.bend + 1.0f);  // the wheel as extended controller 128
  ++c.changes;
}

void Engine::setBendRange(int channel, float cents) {
  Channel& c = channels_[static_cast<std::size_t>(channel & 15)];
  // Sounding voices pick this up too, as the bend is worked out again while they render.
  c.bendRange = cents;
  ++c.changes;
}

void Engine::setTuning(int channel, const std::array<float, 12>& cents, bool retuneSounding) {
  Channel& c = channels_[static_cast<std::size_t>(channel & 15)];
  if (retuneSounding) {
    // The fixed part of a voice's pitch moves; the moving part is worked out
    // on it at the voice's next control step.
    for (std::uint32_t slot : pool_.used()) {
      Voice& v = voices_[slot];
      if (v.channel != (channel & 15)) continue;
      const float now = tuningCents(cents, *v.region, v.note);
      // Moves the pitch by the difference from the tuning already in it: from 0 to 50 cents
      // multiplies the step by about 1.029. The new amount is remembered below, so repeated
      // retuning doesn't add up.
      v.baseStep *= std::exp2(static_cast<double>(now - v.tuningCents) / 1200.0);
      v.tuningCents = now;
    }
  }
  // Kept whether or not sounding voices moved, so later notes start on the new scale.
  c.tuning = cents;
  ++c.changes;
}

// The common end of the ways to let go: it starts the envelope's release and tells the pool, which
// can then offer the voice first when room is needed.
void Engine::release(std::uint32_t slot, float seconds, float shape) {
  Voice& v = voices_[slot];
  v.released = true;
  v.sustained = false;
  v.envelope.release(seconds, shape, sampleRate_);
  // The slot isn't freed here; renderInterleaved finds the voice inactive and ends it.
  if (v.delayFrames > 0) v.active = false;  // let go before it started
  pool_.release(slot);
}

// A short straight fade instead of a cut, which would click. The pool stops counting the voice
// against the limit while it fades.
void Engine::steal(std::uint32_t slot) {
  Voice& v = voices_[slot];
  v.released = true;
  v.envelope.release(kStealFadeSeconds, 0.0f, sampleRate_);
  pool_.steal(slot);
}

// Frees the slot at once, whatever the voice's level. The pool's used list changes, so a loop over
// it must allow for that.
void Engine::end(std::uint32_t slot) {
  voices_[slot].active = false;
  pool_.end(slot);
}

// Frees a place before a voice starts, fading where it can and cutting only when no slot is left.
// The limits applied are those of the new region.
void Engine::makeRoom(const Region& region, int note) {
  // Per-group limits first: the oldest voice of the group (or of the group
  // and note) makes room.
  if (region.polyphony > 0 || region.notePolyphony > 0) {
    int inGroup = 0, onNote = 0;
    std::uint32_t oldestGroup = VoicePool::kNone, oldestNote = VoicePool::kNone;
    // Age is the clock at the start, so the smaller number is the older voice.
    auto older = [&](std::uint32_t a, std::uint32_t b) {
      return b == VoicePool::kNone || voices_[a].age < voices_[b].age;
    };
    for (std::uint32_t slot : pool_.used()) {
      const Voice& v = voices_[slot];
      // Voices already fading from a steal don't count. Group 0 is a group like the others here,
      // unlike in the off_by test of noteOn.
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
      // The voice just stolen was also the group's oldest, so the group is one smaller and the
      // next test must not count it again.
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
    // Reaching the limit is enough, as the new voice still needs its place: with a limit of 32,
    // the thirty-third start steals one.
    const std::uint32_t released = pool_.oldestReleased();
    steal(released != VoicePool::kNone ? released : pool_.oldestCounted());
  }
  // Every slot busy fading: the longest-fading one is cut.
  if (!pool_.hasFreeSlot()) {
    const std::uint32_t stolen = pool_.longestStolen();
    end(stolen != VoicePool::kNone ? stolen : pool_.oldestCounted());
  }
}

// Fixes what stays put for the voice's life and leaves the moving part to setUpModulation. Both
// tests that can refuse the start come before makeRoom, so a voice that wouldn't sound steals
// nothing.
void Engine::startVoice(Program& program, const Region& r, int note, int velocity, int channel,
                        float attackOverride, float sustainOverride, bool ignoresNoteOff) {
  const RegionDesc& d = *r.d;
  const Channel& c = channels_[static_cast<std::size_t>(channel)];
  // A crossfade that is all the way out starts nothing.
  const float crossfade = crossfadeGain(note, d.xfinLokey, d.xfinHikey, true, d.xfKeycurve) *
                          crossfadeGain(note, d.xfoutLokey, d.xfoutHikey, false, d.xfKeycurve) *
                          crossfadeGain(velocity, d.xfinLovel, d.xfinHivel, true, d.xfVelcurve) *
                          crossfadeGain(velocity, d.xfoutLovel, d.xfoutHivel, false, d.xfVelcurve);
  if (crossfade <= 0.0f) return;
  const float velocityNorm = static_cast<float>(velocity) / 127.0f;
  std::int64_t offset = r.offset +
                        static_cast<std::int64_t>(static_cast<float>(d.offsetRandom) * random()) +
                        static_cast<std::int64_t>(ccSum(d.offsetCc, c, program));
  // Controllers may pull the start below the sample's first frame; past its last one nothing
  // starts.
  offset = std::max<std::int64_t>(offset, 0);
  if (offset > r.end) return;
  makeRoom(r, note);
  const std::uint32_t slot = pool_.start(channel, note, ++clock_, ignoresNoteOff);
  if (slot == VoicePool::kNone) return;
  Voice& v = voices_[slot];
  v.active = true;
  // A voice that ignores note-offs counts as released from the start, so the ways to let go pass
  // it by.
  v.released = ignoresNoteOff;
  v.sustained = false;
  v.region = &r;
  v.program = &program;
  v.note = note;
  v.channel = channel;
  v.velocity = velocity;
  v.age = clock_;
  v.ignoresNoteOff = ignoresNoteOff;
  v.looping = r.loopMode == LoopMode::LoopContinuous || r.loopMode == LoopMode::LoopSustain;
  v.wrapped = false;
  v.loopsLeft = v.looping ? d.loopCount : 0;
  // The same 32.32 format as the step: the frame number sits in the upper half and the fraction
  // starts at zero.
  v.pos = static_cast<std::uint64_t>(offset) << 32;
  const float delay = d.delay + d.delayRandom * random() + ccSum(d.delayCc, c, program);
  v.delayFrames =
      static_cast<std::int64_t>(std::max(0.0f, delay) * static_cast<float>(sampleRate_));

  // Pitch fixed at the start: key, tuning, velocity and chance.
  v.tuningCents = tuningCents(c.tuning, r, note);
  // Keytrack counts semitones per key: note 64 on center 60 with keytrack 1 gives 400 cents. The
  // random part swings both ways, up to pitchRandom up or down.
  const float cents =
      ((static_cast<float>(note - r.keycenter) * r.keytrack) + r.pitchOffset) * 100.0f +
      v.tuningCents + d.pitchVeltrack * velocityNorm + d.pitchRandom * (2.0f * random() - 1.0f);
  // The ratio of sample rates makes up for a sample recorded at another rate: 44100 played at
  // 48000 steps 0.91875 frames before any transposition.
  v.baseStep = r.sample->sampleRate / sampleRate_ * std::exp2(static_cast<double>(cents) / 1200.0);
  v.step = stepFor(v.baseStep, 0.0f);

  // Level fixed at the start.
  float velocityGain;
  if (!r.velcurve.empty()) {
    // A curve of the region's own replaces velocity tracking altogether.
    velocityGain = r.velcurve[static_cast<std::size_t>(velocity)];
  } else {
    const float curve = velocityNorm * velocityNorm;
    const float track =
        std::clamp(r.veltrack + ccSum(d.ampVeltrackCc, c, program) / 100.0f, -1.0f, 1.0f);
    // At velocity 64 the squared curve is 0.254. Tracking of 1 gives that, 0.5 gives 0.627, 0
    // gives full level, and -1 turns it round to 0.746.
    velocityGain = track >= 0 ? 1.0f - track * (1.0f - curve) : 1.0f + track * curve;
  }
  float db = d.ampKeytrack * static_cast<float>(note - d.ampKeycenter) + d.ampRandom * random();
  if (r.trigger == Trigger::Release && d.rtDecay > 0) {
    // Counts from the strike to the last rendered block, pedal time included: 6 dB a second after
    // two seconds takes 12 dB off.
    const double held =
        static_cast<double>(frame_ - c.noteOnFrame[static_cast<std::size_t>(note)]) / sampleRate_;
    db -= d.rtDecay * static_cast<float>(held);
  }
  v.baseGain = r.gain * velocityGain * crossfade * dbToGain(db);
  v.gainLeft = v.baseGain * r.gainLeft;
  v.gainRight = v.baseGain * r.gainRight;
  // The moving gain is kept apart from the fixed one. A region without modulation stays at 1, and
  // renderOne then leaves its envelope unscaled.
  v.currentGain = 1.0f;

  // The amplitude envelope, moved by velocity and controllers, unless the
  // instrument-wide values stand in.
  const EgDesc& eg = d.ampeg;
  EnvelopeTimes amp = envelopeTimes(eg, note, velocityNorm, c, program);
  // Negative means no override. An overridden attack also loses the region's shape and rises in a
  // straight line.
  if (attackOverride >= 0) amp.attack = attackOverride;
  if (sustainOverride >= 0) amp.sustain = sustainOverride;
  EnvelopeShapes shapes{attackOverride >= 0 ? 0.0f : eg.attackShape, eg.decayShape,
                        eg.releaseShape};
  v.envelope.start(amp, shapes, sampleRate_);
  // Comes last because it reads the voice's region, note, base step and base gains.
  setUpModulation(v, r, program);
}

// Works out the stages for the amplitude, filter and pitch envelopes alike. Times are in seconds
// and can't go below zero; start and sustain come in as percent and leave as 0..1.
EnvelopeTimes Engine::envelopeTimes(const EgDesc& eg, int note, float velocity, const Channel& c,
                                    const Program& program) const {
  auto time = [&](float base, float vel2, const CcAmounts& cc) {
    return std::max(0.0f, base + vel2 * velocity + ccSum(cc, c, program));
  };
  EnvelopeTimes t;
  t.delay = time(eg.delay, eg.vel2delay, eg.delayCc);
  t.start = std::clamp(eg.start + ccSum(eg.startCc, c, program), 0.0f, 100.0f) / 100.0f;
  t.attack = time(eg.attack, eg.vel2attack, eg.attackCc);
  t.hold = time(eg.hold, eg.vel2hold, eg.holdCc);
  t.decay = time(eg.decay, eg.vel2decay, eg.decayCc);
  // Cents per key around key 60: a key2hold of 100 at note 48 is 12 times 100 cents, which doubles
  // the time, and at note 72 halves it.
  if (eg.key2hold != 0) t.hold *= std::exp2(eg.key2hold * static_cast<float>(60 - note) / 1200.0f);
  if (eg.key2decay != 0)
    t.decay *= std::exp2(eg.key2decay * static_cast<float>(60 - note) / 1200.0f);
  t.sustain = std::clamp(eg.sustain + eg.vel2sustain * velocity + ccSum(eg.sustainCc, c, program),
                         0.0f, 100.0f) /
              100.0f;
  return t;
}

void Engine::setUpModulation(Voice& v, const Region& r, const Program& program) {
  const RegionDesc& d = *r.d;
  const Channel& c = channels_[static_cast<std::size_t>(v.channel)];
  const float velocityNorm = static_cast<float>(v.velocity) / 127.0f;
  // Slow modulation is stepped less often than fast: a fast LFO all the
  // time, an envelope while it runs a short stage.
  bool fast = false;
  v.shortStages = false;
  // A stage of zero length is a jump that finer steps wouldn't smooth, so it doesn't count as
  // short.
  auto shortStage = [](float seconds) { return seconds > 0 && seconds < kSfzSlowStageSeconds; };
  auto startEnvelope = [&](Envelope& envelope, const EgDesc& eg) {
    const EnvelopeTimes times = envelopeTimes(eg, v.note, velocityNorm, c, program);
    const float release =
        eg.release + eg.vel2release * velocityNorm + ccSum(eg.releaseCc, c, program);
    v.shortStages =
        v.shortStages || shortStage(times.attack) || shortStage(times.decay) || shortStage(release);
    envelope.start(times, {eg.attackShape, eg.decayShape, eg.releaseShape}, sampleRate_);
  };
  if (r.filterEnvelope) {
    startEnvelope(v.filterEnvelope, d.fileg);
    v.filterEgDepth = d.fileg.depth + d.fileg.vel2depth * velocityNorm;
  }
  if (r.pitchEnvelope) {
    startEnvelope(v.pitchEnvelope, d.pitcheg);
    v.pitchEgDepth = d.pitcheg.depth + d.pitcheg.vel2depth * velocityNorm;
  }
  for (std::size_t i = 0; i < r.lfos.size(); ++i) {
    const LfoDesc& lfo = r.lfos[i];
    v.lfos[i].start(lfo.wave, lfo.phase + ccSum(lfo.phaseCc, c, program),
                    lfo.delay + ccSum(lfo.delayCc, c, program),
                    lfo.fade + ccSum(lfo.fadeCc, c, program), sampleRate_);
    // The fastest this LFO may swing: its rate with its controllers at full,
    // and the LFOs that move the rate at their peaks.
    float hz = lfo.freq;
    // Amounts add up without their signs, as an upper bound: 4 Hz with a controller of 3 and an
    // LFO of -2 counts as 9 Hz.
    for (const CcAmount& m : lfo.freqCc) hz += std::abs(m.amount);
    for (const auto& [other, amount] : lfo.freqLfo) hz += std::abs(amount);
    fast = fast || hz > kSfzSlowLfoHz;
  }
  v.controlFrames = fast ? kSfzFastControlFrames : kSfzControlFrames;
  const int channels = r.sample->channels;
  for (int i = 0; i < r.filterCount; ++i) {
    const FilterDesc& f = d.filters[static_cast<std::size_t>(i)];
    // The part of the cutoff settled at the start. A keytrack of 100 cents a key, twelve keys
    // above the center, doubles the cutoff. Each filter makes its own random draw.
    const float cents = f.keytrack * static_cast<float>(v.note - f.keycenter) +
                        f.veltrack * velocityNorm + f.random * random();
    v.baseCutoff[i] = f.cutoff * std::exp2(cents / 1200.0f);
    v.filters[i].setup(f.type, channels);
    // A region without modulation keeps these settings for good; otherwise modulate replaces them
    // below, adding envelope and LFO.
    v.filters[i].set(v.baseCutoff[i] * std::exp2(ccSum(f.cutoffCc, c, program) / 1200.0f),
                     f.resonance + ccSum(f.resonanceCc, c, program),
                     f.gain + ccSum(f.gainCc, c, program), sampleRate_);
  }
  if (r.hasEq) {
    for (int b = 0; b < kEqBands; ++b) {
      const EqBandDesc& band = d.eq[static_cast<std::size_t>(b)];
      v.eqGain[b] = band.gain + band.vel2gain * velocityNorm;
      v.eqFreq[b] = band.freq + band.vel2freq * velocityNorm;
      v.eq[b].setup(FilterType::Peq, channels);
    }
  }
  // The first control step sets the moving values without a glide.
  if (r.modulated) {
    // Zero frames leave the envelopes and LFOs where they start, while the voice's current gain is
    // set, so the first block doesn't slide there from 1.
    modulate(v, 0, v.modulatedLeft, v.modulatedRight, v.modulatedWidth);
    v.modulatedAt = c.changes;
  }
}

// One control step: moves LFOs and envelopes on by the given frames, then rebuilds step, gain,
// pan, width, filters and EQ from the fixed part plus the controllers' present sums. Nothing
// accumulates from step to step except the positions of the LFOs and envelopes.
void Engine::modulate(Voice& v, int frames, float& gainLeft, float& gainRight, float& width) {
  const Region& r = *v.region;
  const RegionDesc& d = *r.d;
  const Program& p = *v.program;
  const Channel& c = channels_[static_cast<std::size_t>(v.channel)];

  float lfoVolume = 0, lfoPitch = 0, lfoCutoff = 0;
  for (std::size_t i = 0; i < r.lfos.size(); ++i) {
    const LfoDesc& lfo = r.lfos[i];
    float hz = lfo.freq + ccSum(lfo.freqCc, c, p);
    for (const auto& [other, amount] : lfo.freqLfo) {
      // LFOs advance in list order, so one earlier in the list has already moved in this step,
      // while a later one still gives its value from the step before.
      if (other >= 0 && static_cast<std::size_t>(other) < r.lfos.size())
        hz += amount * v.lfos[other].value();
    }
    // Advanced before the test below, so an LFO that just drives another's rate keeps moving.
    const float value = v.lfos[i].advance(frames, hz);
    if (!lfo.used) continue;
    lfoVolume += value * (lfo.volume + ccSum(lfo.volumeCc, c, p));
    lfoPitch += value * (lfo.pitch + ccSum(lfo.pitchCc, c, p));
    lfoCutoff += value * (lfo.cutoff + ccSum(lfo.cutoffCc, c, p));
  }

  float cents = bendCents(c, d) + ccSum(d.tuneCc, c, p) + lfoPitch;
  if (r.pitchEnvelope) {
    cents += v.pitchEnvelope.advance(frames) * (v.pitchEgDepth + ccSum(d.pitcheg.depthCc, c, p));
  }
  v.step = stepFor(v.baseStep, cents);

  // Volume, gain and tremolo add in decibels, and the clamp bounds the sum before it becomes a
  // factor.
  float gain = dbToGain(
      std::clamp(ccSum(d.volumeCc, c, p) + ccSum(d.gainCc, c, p) + lfoVolume, -144.0f, 48.0f));
  if (!d.amplitudeCc.empty())
    gain *= std::max(0.0f, d.amplitude + ccSum(d.amplitudeCc, c, p)) / 100.0f;
  for (const CcCrossfade& x : d.xfCc) {
    const int value = midiValue(c.cc[static_cast<std::size_t>(x.cc)]);
    gain *= crossfadeGain(value, x.inLo, x.inHi, true, d.xfCccurve) *
            crossfadeGain(value, x.outLo, x.outHi, false, d.xfCccurve);
  }
  // renderOne reads this before and after the step and ramps between the two.
  v.currentGain = gain;

  gainLeft = v.gainLeft;
  gainRight = v.gainRight;
  if (!d.panCc.empty()) {
    // Worked out again from the base gain, because the fixed gains already hold the region's own
    // pan. The side turned towards stays full: a pan of 50 gives left 0.5 and right 1.
    const float pan = std::clamp(d.pan + ccSum(d.panCc, c, p), -100.0f, 100.0f);
    gainLeft = v.baseGain * (pan > 0 ? 1.0f - pan / 100.0f : 1.0f);
    gainRight = v.baseGain * (pan < 0 ? 1.0f + pan / 100.0f : 1.0f);
  }
  width =
      d.widthCc.empty() ? d.width : std::clamp(d.width + ccSum(d.widthCc, c, p), -100.0f, 100.0f);

  float egCents = 0;
  if (r.filterEnvelope) {
    egCents = v.filterEnvelope.advance(frames) * (v.filterEgDepth + ccSum(d.fileg.depthCc, c, p));
  }
  for (int i = 0; i < r.filterCount; ++i) {
    const FilterDesc& f = d.filters[static_cast<std::size_t>(i)];
    // Offsets in cents are summed first and then scale the base cutoff, so 1200 cents from
    // controllers, envelope and LFO together doubles it.
    v.filters[i].set(
        v.baseCutoff[i] * exp2Fast((ccSum(f.cutoffCc, c, p) + egCents + lfoCutoff) / 1200.0f),
        f.resonance + ccSum(f.resonanceCc, c, p), f.gain + ccSum(f.gainCc, c, p), sampleRate_);
  }
  if (r.hasEq) {
    for (int b = 0; b < kEqBands; ++b) {
      const EqBandDesc& band = d.eq[static_cast<std::size_t>(b)];
      v.eq[b].set(v.eqFreq[b] + ccSum(band.freqCc, c, p),
                  bandwidthAsResonance(band.bw + ccSum(band.bwCc, c, p)),
                  v.eqGain[b] + ccSum(band.gainCc, c, p), sampleRate_);
    }
  }
}

// Counts sample channels being read, so a stereo voice counts twice. Voices fading from a steal
// are left out.
std::uint32_t Engine::streamCount() const {
  std::uint32_t streams = 0;
  for (std::uint32_t slot : pool_.used()) {
    const Voice& v = voices_[slot];
    if (!pool_.isStolen(slot)) streams += static_cast<std::uint32_t>(v.region->sample->channels);
  }
  return streams;
}

// Picks as the instrument-wide limit in makeRoom does. False tells the caller that nothing is left
// to steal.
bool Engine::stealOldest() {
  if (pool_.countedVoices() == 0) return false;
  const std::uint32_t released = pool_.oldestReleased();
  steal(released != VoicePool::kNone ? released : pool_.oldestCounted());
  return true;
}

// The voices still need rendering until their fades end; until then uses keeps reporting their
// program.
void Engine::fadeOutAll() {
  for (std::uint32_t slot : pool_.used()) {
    if (!pool_.isStolen(slot)) steal(slot);
  }
}

// Ends voices with no fade. Voices hold raw pointers to the program and its regions, so none may
// remain when the program is destroyed.
void Engine::kill(const Program* program) {
  // Backwards: ending a voice moves the last one into its place.
  const auto& used = pool_.used();
  for (std::size_t i = used.size(); i-- > 0;) {
    if (voices_[used[i]].program == program) end(used[i]);
  }
}

// Fading and stolen voices count as well, as they still read the program's regions.
bool Engine::uses(const Program* program) const {
  for (std::uint32_t slot : pool_.used()) {
    if (voices_[slot].program == program) return true;
  }
  return false;
}

// Adds one voice to an interleaved stereo block, in chunks short enough for its modulation. Within
// a chunk the control step comes first, then the envelope, the gain ramp, the sample with its
// filters, and last the tests that end the voice.
void Engine::renderOne(Voice& v, float* out, std::uint32_t frames, InterpolationQuality quality) {
  std::uint32_t done = 0;
  if (v.delayFrames > 0) {
    // A delay of 100 frames uses up a block of 64, then 36 frames of the next, and the voice
    // sounds from there. Its envelopes and LFOs stand still meanwhile.
    const auto wait = static_cast<std::uint32_t>(std::min<std::int64_t>(v.delayFrames, frames));
    v.delayFrames -= wait;
    done = wait;
  }
  const Region& r = *v.region;
  const RegionDesc& d = *r.d;
  const bool stereo = r.sample->channels == 2;
  const Channel& c = channels_[static_cast<std::size_t>(v.channel)];
  if (!r.modulated) {
    // Only the wheel moves a plain voice.
    v.step = stepFor(v.baseStep, bendCents(c, d));
  }
  float* env = envelopeBuffer_.data();
  const auto shortStage = static_cast<std::int64_t>(kSfzSlowStageSeconds * sampleRate_);
  while (done < frames && v.active) {
    int chunk = static_cast<int>(envelopeBuffer_.size());
    if (r.modulated) {
      // The finer step lasts only while an envelope is in a short stage; afterwards the voice goes
      // back to its own control interval.
      chunk = v.shortStages && (v.filterEnvelope.inStageShorterThan(shortStage) ||
                                v.pitchEnvelope.inStageShorterThan(shortStage))
                  ? kSfzFastControlFrames
                  : v.controlFrames;
    }
    const int n = static_cast<int>(std::min(static_cast<std::uint32_t>(chunk), frames - done));
    float gainLeft = v.gainLeft, gainRight = v.gainRight, width = d.width;
    // Read before modulate overwrites it, as the start of the ramp below.
    const float from = v.currentGain;
    if (r.modulated) {
      // A voice in which nothing moves (no LFO, its envelopes standing) on a
      // channel where nothing changed keeps what its last step worked out.
      const bool standing = r.lfos.empty() && v.filterEnvelope.standing() &&
                            v.pitchEnvelope.standing() && v.modulatedAt == c.changes;
      if (!standing) {
        modulate(v, n, v.modulatedLeft, v.modulatedRight, v.modulatedWidth);
        v.modulatedAt = c.changes;
      }
      gainLeft = v.modulatedLeft;
      gainRight = v.modulatedRight;
      width = v.modulatedWidth;
    }
    const bool sounding = v.envelope.process(env, n);
    const float to = v.currentGain;
    if (to != from) {
      // The gain moves in a straight line to where the step left it.
      const float step = (to - from) / static_cast<float>(n);
      int j = 0;
      // Lanes carry frame numbers from 1, so the last frame of the chunk lands on the new gain:
      // from 1 to 0.5 over four frames gives 0.875, 0.75, 0.625, 0.5. The loop after it takes the
      // frames left over from groups of four.
      for (FloatLanes at{1, 2, 3, 4}; j + 4 <= n; j += 4, at += 4) {
        storeLanes(env + j, loadLanes(env + j) * (from + step * at));
      }
      for (; j < n; ++j) env[j] *= from + step * static_cast<float>(j + 1);
    } else if (to != 1.0f) {
      for (int j = 0; j < n; ++j) env[j] *= to;
    }
    const bool widened = stereo && width != 100.0f;
    float* at = out + 2 * static_cast<std::size_t>(done);
    if (r.filterCount == 0 && !r.hasEq && !widened) {
      renderVoice(v, tables_, env, n, at, gainLeft, gainRight, quality);
    } else if (r.filterCount == 1 && !r.hasEq && !widened && v.filters[0].singleSection()) {
      renderFilteredVoice(v, tables_, env, n, at, gainLeft, gainRight, quality);
    } else {
      // Width, several filters or sections, EQ: each a pass over the voice
      // alone, one channel at a time.
      float* sl = scratchLeft_.data();
      float* sr = scratchRight_.data();
      float* both = scratchBoth_.data();
      // renderVoice adds to its output, so the scratch must start at zero. It renders at unit gain
      // because pan comes after the filters here.
      std::fill(both, both + 2 * n, 0.0f);
      renderVoice(v, tables_, env, n, both, 1.0f, 1.0f, quality);
      for (int j = 0; j < n; ++j) {
        sl[j] = both[2 * j];
        sr[j] = both[2 * j + 1];
      }
      if (widened) {
        const float w = width / 100.0f;
        for (int j = 0; j < n; ++j) {
          // Width scales what differs between the sides: 0 leaves both the same, 100 changes
          // nothing and -100 swaps left and right.
          const float mid = 0.5f * (sl[j] + sr[j]), side = 0.5f * (sl[j] - sr[j]) * w;
          sl[j] = mid + side;
          sr[j] = mid - side;
        }
      }
      for (int i = 0; i < r.filterCount; ++i) v.filters[i].process(sl, sr, n);
      if (r.hasEq) {
        for (auto& band : v.eq) band.process(sl, sr, n);
      }
      // A mono voice is taken from the left for both sides, and the pan gains then place it.
      const float* rightSource = stereo ? sr : sl;
      for (int j = 0; j < n; ++j) {
        at[2 * j] += sl[j] * gainLeft;
        at[2 * j + 1] += rightSource[j] * gainRight;
      }
    }
    if (!sounding) v.active = false;
    if (silenceFloor_ > 0 && v.active && v.envelope.pastHold()) {
      // Once past its hold, a voice is dropped when its level at the chunk's end falls under the
      // floor. A 16-bit sample can reach 32768 instead of 1, and a resonant first filter can lift
      // the signal, so both raise the estimate. A floor of zero turns the test off.
      float loudest = env[n - 1] * std::max(std::abs(gainLeft), std::abs(gainRight));
      if (r.sample->sixteenBit) loudest *= 32768.0f;
      if (r.filterCount > 0 && d.filters[0].resonance > 0) {
        loudest *= dbToGain(d.filters[0].resonance);
      }
      if (loudest < silenceFloor_) v.active = false;
    }
    done += static_cast<std::uint32_t>(n);
  }
}

// Adds to what the two buffers already hold, so the caller clears them. With room for 512 frames,
// a block of 1200 goes as 512, 512 and 176.
void Engine::render(float* left, float* right, std::uint32_t frames, InterpolationQuality quality) {
  if (!prepared()) return;
  // A block longer than prepare() announced goes in pieces the mix holds.
  const auto most = static_cast<std::uint32_t>(mix_.size() / 2);
  for (; frames > most; frames -= most, left += most, right += most) {
    renderPiece(left, right, most, quality);
  }
  renderPiece(left, right, frames, quality);
}

namespace {
// Counted in voices: far enough for the memory to arrive while the voices between are rendered.
constexpr std::size_t kPrefetchAhead = 2;
}  // namespace

void Engine::renderPiece(float* left, float* right, std::uint32_t frames,
                         InterpolationQuality quality) {
  const float* mix = renderInterleaved(frames, quality);
  for (std::uint32_t j = 0; j < frames; ++j) {
    left[j] += mix[2 * j];
    right[j] += mix[2 * j + 1];
  }
}

// Returns the engine's own buffer, which the next render overwrites. A request longer than the
// buffer is cut to its capacity, so a caller must not read past that.
const float* Engine::renderInterleaved(std::uint32_t frames, InterpolationQuality quality) {
  frames = std::min(frames, mixCapacity());
  const auto& used = pool_.used();
  float* mix = mix_.data();
  std::fill(mix, mix + 2 * static_cast<std::size_t>(frames), 0.0f);
  for (std::size_t i = 0; i < used.size();) {
    // The used list shrinks as voices end, so its size is read afresh on each pass and the index
    // moves on only past voices that stay.
    const std::uint32_t slot = used[i];
    Voice& v = voices_[slot];
    // A dense song's voices read more places in their samples than the
    // processor follows by itself: ask for a later voice's frames while this
    // one renders.
    if (i + kPrefetchAhead < used.size()) prefetchVoice(voices_[used[i + kPrefetchAhead]], frames);
    // A voice let go during its delay is already inactive here and goes straight to its end.
    if (v.active) renderOne(v, mix, frames, quality);
    if (v.active) {
      ++i;
    } else {
      end(slot);  // the last voice moves here: look at this place again
    }
  }
  activeCount_ = static_cast<int>(used.size());
  // This clock dates note-ons for the release decay, so it moves by the frames really rendered.
  frame_ += frames;
  return mix;
}

}  // namespace quorel::audio::sfz
