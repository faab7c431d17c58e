#include "platform/audio/instruments/soundfont/sf2_regions.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/instruments/soundfont/sf2_modulators.h"

namespace quorel::audio::soundfont {
namespace {

// Where a decay or release that falls straight in dB is taken to end: 100 dB
// down, as the format counts its times. The engine's curved segment with this
// shape falls at that rate and reaches silence at the end.
const float kHundredDbShape = std::log(1e-5f);

float seconds(int timecents) {
  return std::exp2(static_cast<float>(timecents) / 1200.0f);
}

// Absolute cents to Hz: 0 cents is 8.176 Hz (MIDI key 0).
float hertz(float cents) {
  return 8.176f * std::exp2(cents / 1200.0f);
}

// The sampler's pan is a balance (the side away from the pan keeps its full
// level); the format's is a constant-power law. The level that makes one the
// other in power: -3 dB in the middle, nothing at the sides.
float panLawDb(float pan) {
  const float left = pan > 0 ? 1.0f - pan : 1.0f, right = pan < 0 ? 1.0f + pan : 1.0f;
  return -10.0f * std::log10(left * left + right * right);
}

sfz::EgDesc volumeEnvelope(const std::array<int, kGeneratorCount>& g) {
  sfz::EgDesc eg;
  eg.delay = seconds(g[kDelayVolEnv]);
  eg.attack = seconds(g[kAttackVolEnv]);
  eg.hold = seconds(g[kHoldVolEnv]);
  eg.key2hold = static_cast<float>(g[kKeynumToVolEnvHold]);
  eg.key2decay = static_cast<float>(g[kKeynumToVolEnvDecay]);
  // The decay falls 100 dB in its time, toward the sustain level, and stops
  // there: it takes the share of the time that the sustain's depth is of 100 dB.
  const float decay = seconds(g[kDecayVolEnv]);
  const float sustainDb = static_cast<float>(g[kSustainVolEnv]) / 10.0f;
  if (sustainDb >= 100.0f) {
    eg.sustain = 0;
    eg.decay = decay;
    eg.decayShape = kHundredDbShape;
  } else {
    const float level = std::pow(10.0f, -sustainDb / 20.0f);
    eg.sustain = 100.0f * level;
    eg.decay = decay * sustainDb / 100.0f;
    eg.decayShape = sustainDb > 0 ? std::log(level) : 0.0f;
  }
  eg.release = seconds(g[kReleaseVolEnv]);
  eg.releaseShape = kHundredDbShape;
  return eg;
}

// The modulation envelope moves linearly in its 0..1, which the depths make
// cents: each stage a straight line, the decay's time for the whole range.
sfz::EgDesc modulationEnvelope(const std::array<int, kGeneratorCount>& g) {
  sfz::EgDesc eg;
  eg.delay = seconds(g[kDelayModEnv]);
  eg.attack = seconds(g[kAttackModEnv]);
  eg.hold = seconds(g[kHoldModEnv]);
  eg.key2hold = static_cast<float>(g[kKeynumToModEnvHold]);
  eg.key2decay = static_cast<float>(g[kKeynumToModEnvDecay]);
  const float sustain = 1.0f - static_cast<float>(g[kSustainModEnv]) / 1000.0f;
  eg.sustain = 100.0f * sustain;
  eg.decay = seconds(g[kDecayModEnv]) * (1.0f - sustain);
  eg.release = seconds(g[kReleaseModEnv]) * sustain;
  return eg;
}

}  // namespace

sfz::RegionDesc regionFor(const ResolvedZone& zone, const SampleHeader& header,
                          const sfz::Sample& sample, std::int64_t exclusiveBase,
                          bool modulationWheel, std::size_t& unplayedModulators) {
  const NoteModulation mod = noteModulation(zone);
  unplayedModulators += mod.unplayed;
  std::array<int, kGeneratorCount> g = zone.gen;
  for (int i = 0; i < kGeneratorCount; ++i) g[i] += mod.offsets[i];
  sfz::RegionDesc d;
  d.lokey = zone.keyLo;
  d.hikey = zone.keyHi;
  d.lovel = zone.velLo;
  d.hivel = zone.velHi;

  // Pitch: the root key, the key's distance from it at the scale's cents per
  // key, the zone's tuning and the sample's own correction.
  int root = g[kOverridingRootKey] >= 0 ? g[kOverridingRootKey] : header.originalPitch;
  if (root < 0 || root > 127) root = 60;  // 255: an unpitched sample
  d.pitchKeycenter = root;
  d.pitchKeytrack = static_cast<float>(g[kScaleTuning]);
  d.transpose = g[kCoarseTune];
  d.tune = static_cast<float>(g[kFineTune] + header.pitchCorrection);
  if (g[kKeynum] >= 0) {
    // A fixed key sounds the same whichever key plays it.
    d.pitchKeytrack = 0;
    d.tune += static_cast<float>((g[kKeynum] - root) * g[kScaleTuning]);
  }
  d.pitchKeytrack += mod.tuneByKey.slope;
  d.tune +=
      mod.tuneByKey.at0 + mod.tuneByKey.slope * static_cast<float>(root) + mod.tuneByVelocity.at0;
  d.pitchVeltrack = mod.tuneByVelocity.slope * 127.0f;

  // Level and pan. A stereo sample plays a hard-panned pair: each side on its
  // own at full level.
  const float pan = sample.channels == 2 ? 0.0f : static_cast<float>(g[kPan]) / 500.0f;
  d.pan = 100.0f * pan;
  d.volume = -kAttenuationScale * static_cast<float>(g[kInitialAttenuation]) / 10.0f -
             mod.attenuationByKey.at0 / 10.0f + (sample.channels == 2 ? 0.0f : panLawDb(pan));
  if (mod.attenuationByKey.slope != 0) {
    d.ampKeytrack = -mod.attenuationByKey.slope / 10.0f;
    d.ampKeycenter = 0;
  }
  if (!mod.velocityMoves) {
    d.ampVeltrack = 0;
  } else if (mod.velocityGain.empty()) {
    d.ampVeltrack = 100;  // the sampler's own curve: (v / 127)^2
  } else {
    for (int v = 1; v <= 127; ++v) {
      d.ampVelcurve.emplace_back(v, mod.velocityGain[static_cast<std::size_t>(v)]);
    }
  }

  d.ampeg = volumeEnvelope(g);
  const sfz::EgDesc modEnv = modulationEnvelope(g);
  auto envelopeTo = [&modEnv](sfz::EgDesc& eg, bool& used, int depth, NoteModulation::Line line) {
    const float at0 = static_cast<float>(depth) + line.at0, byVelocity = line.slope * 127.0f;
    if (at0 == 0 && byVelocity == 0) return;
    eg = modEnv;
    eg.depth = at0;
    eg.vel2depth = byVelocity;
    used = true;
  };
  envelopeTo(d.pitcheg, d.pitchegUsed, g[kModEnvToPitch], mod.pitchEnvByVelocity);
  envelopeTo(d.fileg, d.filegUsed, g[kModEnvToFilterFc], mod.filterEnvByVelocity);

  // The LFOs: triangles rising from zero after their delay.
  if (g[kModLfoToPitch] != 0 || g[kModLfoToFilterFc] != 0 || g[kModLfoToVolume] != 0) {
    sfz::LfoDesc lfo;
    lfo.used = true;
    lfo.wave = 0;
    lfo.freq = hertz(static_cast<float>(g[kFreqModLfo]));
    lfo.delay = seconds(g[kDelayModLfo]);
    lfo.pitch = static_cast<float>(g[kModLfoToPitch]);
    lfo.cutoff = static_cast<float>(g[kModLfoToFilterFc]);
    lfo.volume = static_cast<float>(g[kModLfoToVolume]) / 10.0f;
    d.lfos.push_back(lfo);
  }
  if (g[kVibLfoToPitch] != 0 || modulationWheel) {
    sfz::LfoDesc vibrato;
    vibrato.used = true;
    vibrato.wave = 0;
    vibrato.freq = hertz(static_cast<float>(g[kFreqVibLfo]));
    vibrato.delay = seconds(g[kDelayVibLfo]);
    vibrato.pitch = static_cast<float>(g[kVibLfoToPitch]);
    // The modulation wheel's modulator: 50 cents of vibrato by default.
    if (modulationWheel) vibrato.pitchCc.push_back({1, mod.wheelVibrato, 0});
    d.lfos.push_back(vibrato);
  }

  // The low-pass filter: the cutoff in absolute cents, moved by the note's
  // velocity and key (the default velocity modulator pulls it down for soft
  // notes); the resonance is the peak's height in cB, read as FluidSynth reads
  // it (0 is a Butterworth response) with the level lowered by half the
  // peak's dB, as it lowers it. A cutoff at the top of its range for every
  // note of the zone, and unmoved, is no filter.
  const float cents =
      static_cast<float>(g[kInitialFilterFc]) + mod.cutoffByVelocity.at0 + mod.cutoffByKey.at0;
  auto cutoffAt = [&](int v, int k) {
    return cents + mod.cutoffByVelocity.slope * static_cast<float>(v) +
           mod.cutoffByKey.slope * static_cast<float>(k);
  };
  const float lowest =
      std::min({cutoffAt(zone.velLo, zone.keyLo), cutoffAt(zone.velLo, zone.keyHi),
                cutoffAt(zone.velHi, zone.keyLo), cutoffAt(zone.velHi, zone.keyHi)});
  if (lowest < 13500.0f || g[kModLfoToFilterFc] != 0 || d.filegUsed) {
    sfz::FilterDesc& f = d.filters[0];
    f.type = sfz::FilterType::Lpf2p;
    f.cutoff = hertz(cents);
    f.veltrack = mod.cutoffByVelocity.slope * 127.0f;
    f.keytrack = mod.cutoffByKey.slope;
    f.keycenter = 0;
    const float peakDb = static_cast<float>(g[kInitialFilterQ]) / 10.0f;
    f.resonance = peakDb - 3.01f;
    d.volume -= peakDb / 2.0f;
  }

  // Where the sample plays and loops, in frames of the loaded sample.
  const std::int64_t frames = sample.frames;
  const std::int64_t base = header.compressed() ? 0 : header.start;
  auto offset = [&](int fine, int coarse) {
    return static_cast<std::int64_t>(g[fine]) + 32768 * static_cast<std::int64_t>(g[coarse]);
  };
  const std::int64_t start = offset(kStartAddrsOffset, kStartAddrsCoarseOffset);
  const std::int64_t end = frames + offset(kEndAddrsOffset, kEndAddrsCoarseOffset);
  d.offset = std::clamp<std::int64_t>(start, 0, std::max<std::int64_t>(frames - 1, 0));
  d.end = std::clamp<std::int64_t>(end - 1, d.offset, std::max<std::int64_t>(frames - 1, 0));
  switch (g[kSampleModes] & 3) {
    case 1:
      d.loopMode = sfz::LoopMode::LoopContinuous;
      break;
    case 3:
      d.loopMode = sfz::LoopMode::LoopSustain;
      break;
    default:
      d.loopMode = sfz::LoopMode::NoLoop;
      break;
  }
  if (d.loopMode != sfz::LoopMode::NoLoop) {
    // The format's loop end is the first frame after the loop.
    d.loopStart =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(header.loopStart) - base +
                                      offset(kStartloopAddrsOffset, kStartloopAddrsCoarseOffset));
    d.loopEnd = static_cast<std::int64_t>(header.loopEnd) - base +
                offset(kEndloopAddrsOffset, kEndloopAddrsCoarseOffset) - 1;
    if (d.loopEnd <= d.loopStart) d.loopMode = sfz::LoopMode::NoLoop;
  }

  if (g[kExclusiveClass] > 0) {
    d.group = d.offBy = exclusiveBase + g[kExclusiveClass];
    d.offMode = sfz::OffMode::Fast;
  }
  return d;
}

}  // namespace quorel::audio::soundfont
