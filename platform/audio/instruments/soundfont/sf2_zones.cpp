/*
 * Flattens a preset into the list of zones it plays, pairing each preset zone with the zones of
 * the instrument it names. Values start from the format's defaults on the instrument side and from
 * zero on the preset side, because the preset's are offsets. On each side a global zone's values
 * lie beneath the zone's own, which overwrite them; then the two sides are added and clamped to
 * kRanges. Key and velocity ranges are intersected instead of added. Modulators follow the same
 * path, superseding within a side and summing across the two.
 */
#include "platform/audio/instruments/soundfont/sf2_zones.h"

#include <algorithm>
#include <limits>

namespace quorel::audio::soundfont {
namespace {

// The value a generator has when nothing sets it, and the inclusive limits its final sum is
// clamped to.
struct Range {
  int def, lo, hi;
};
constexpr int kAny = std::numeric_limits<int>::max();

// Defaults and ranges of SoundFont 2.04, section 8.1.3. Address offsets are
// checked against the sample later; the unused numbers keep zero.
constexpr std::array<Range, kGeneratorCount> kRanges = [] {
  std::array<Range, kGeneratorCount> r{};
  // Every generator first gets a default of 0 and practically no limits; the lines below narrow
  // the ones the format bounds.
  for (auto& x : r) x = {0, -kAny, kAny};
  r[kModLfoToPitch] = r[kVibLfoToPitch] = r[kModEnvToPitch] = {0, -12000, 12000};
  r[kInitialFilterFc] = {13500, 1500, 13500};
  r[kInitialFilterQ] = {0, 0, 960};
  r[kModLfoToFilterFc] = r[kModEnvToFilterFc] = {0, -12000, 12000};
  r[kModLfoToVolume] = {0, -960, 960};
  r[kChorusEffectsSend] = r[kReverbEffectsSend] = {0, 0, 1000};
  r[kPan] = {0, -500, 500};
  // Times are in timecents, 1200 to a doubling: -12000 is 2^-10 s, about 1 ms, and 5000 is about
  // 18 s.
  r[kDelayModLfo] = r[kDelayVibLfo] = r[kDelayModEnv] = r[kDelayVolEnv] = {-12000, -12000, 5000};
  r[kFreqModLfo] = r[kFreqVibLfo] = {0, -16000, 4500};
  r[kAttackModEnv] = r[kAttackVolEnv] = {-12000, -12000, 8000};
  r[kHoldModEnv] = r[kHoldVolEnv] = {-12000, -12000, 5000};
  r[kDecayModEnv] = r[kDecayVolEnv] = {-12000, -12000, 8000};
  r[kReleaseModEnv] = r[kReleaseVolEnv] = {-12000, -12000, 8000};
  r[kSustainModEnv] = {0, 0, 1000};
  r[kSustainVolEnv] = {0, 0, 1440};
  r[kKeynumToModEnvHold] = r[kKeynumToModEnvDecay] = {0, -1200, 1200};
  r[kKeynumToVolEnvHold] = r[kKeynumToVolEnvDecay] = {0, -1200, 1200};
  // -1 lies outside the MIDI values 0 to 127 and stands for not set.
  r[kKeynum] = r[kVelocity] = r[kOverridingRootKey] = {-1, -1, 127};
  r[kInitialAttenuation] = {0, 0, 1440};
  r[kCoarseTune] = {0, -120, 120};
  r[kFineTune] = {0, -99, 99};
  r[kScaleTuning] = {100, 0, 1200};
  r[kExclusiveClass] = {0, 0, 127};
  r[kSampleModes] = {0, 0, 3};
  return r;
}();

// Generators a preset may not set (section 8.5): sample addresses, the
// instrument-only switches and the fixed key and velocity.
bool instrumentOnly(int gen) {
  switch (gen) {
    case kStartAddrsOffset:
    case kEndAddrsOffset:
    case kStartloopAddrsOffset:
    case kEndloopAddrsOffset:
    case kStartAddrsCoarseOffset:
    case kEndAddrsCoarseOffset:
    case kStartloopAddrsCoarseOffset:
    case kEndloopAddrsCoarseOffset:
    case kKeynum:
    case kVelocity:
    case kSampleModes:
    case kExclusiveClass:
    case kOverridingRootKey:
    case kSampleId:
      return true;
    default:
      return false;
  }
}

// A zone's generators over `values`; the ranges and the terminal generator
// (instrument or sample) are kept apart. Generators after the terminal one
// are ignored, as the format says.
struct ZoneValues {
  std::array<int, kGeneratorCount> gen;
  int keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
  int link = -1;  // the instrument or sample the zone plays
};

// Overwrites only what the zone's list mentions and leaves the rest of `v` alone, so a caller
// seeds `v` with the global zone to lay it beneath. A key or velocity range also replaces the
// global one here; only resolvePreset intersects ranges, between the two sides.
void apply(const Bank& bank, const Zone& zone, bool preset, ZoneValues& v) {
  const auto& list = preset ? bank.presetGenerators : bank.instrumentGenerators;
  const int terminal = preset ? kInstrument : kSampleId;
  for (std::uint32_t i = zone.firstGenerator; i < zone.endGenerator; ++i) {
    const Generator& g = list[i];
    if (g.oper == terminal) {
      v.link = g.raw;
      return;
    }
    if (g.oper == kKeyRange) {
      v.keyLo = g.low();
      v.keyHi = g.high();
    } else if (g.oper == kVelRange) {
      v.velLo = g.low();
      v.velHi = g.high();
    } else if (g.oper < kGeneratorCount && !(preset && instrumentOnly(g.oper))) {
      // Generator numbers past the table, and those a preset may not set, never reach this line
      // and are dropped without notice.
      v.gen[g.oper] = g.amount();
    }
  }
}

// Tells a global zone from a playing one: resolvePreset takes a first zone without an instrument
// or sample link as global.
bool hasTerminal(const Bank& bank, const Zone& zone, bool preset) {
  const auto& list = preset ? bank.presetGenerators : bank.instrumentGenerators;
  const int terminal = preset ? kInstrument : kSampleId;
  for (std::uint32_t i = zone.firstGenerator; i < zone.endGenerator; ++i) {
    if (list[i].oper == terminal) return true;
  }
  return false;
}

// The velocity-to-cutoff default of the older format had velocity as its
// amount source too; banks that switch it off under that reading name it so.
constexpr Modulator kOlderVelocityToCutoff{0x0102, kInitialFilterFc, 0, 0x0D02, 0};

// The amount takes no part, so a bank can match a default and change its strength. The older
// velocity-to-cutoff form counts as having no amount source: one with amount 0 thus replaces the
// default of -2400 and switches it off.
bool identical(const Modulator& a, const Modulator& b) {
  auto amountSource = [](const Modulator& m) {
    return m.source == kOlderVelocityToCutoff.source &&
                   m.destination == kOlderVelocityToCutoff.destination &&
                   m.amountSource == kOlderVelocityToCutoff.amountSource
               ? std::uint16_t{0}
               : m.amountSource;
  };
  return a.source == b.source && a.destination == b.destination &&
         amountSource(a) == amountSource(b);
}

bool terminal(const Modulator& m) {
  return m.source == 0 && m.destination == 0 && m.amount == 0 && m.amountSource == 0;
}

// Within one level an identical modulator supersedes the one before it;
// `adding` (a preset's onto an instrument's) sums their amounts instead.
void merge(std::vector<Modulator>& list, const Modulator& m, bool adding) {
  for (Modulator& have : list) {
    if (!identical(have, m)) continue;
    if (adding) {
      // The sum is made in int and then held to 16 bits: 960 with a preset's -960 gives 0, and
      // 30000 with 10000 gives 32767, not a negative amount.
      have.amount = static_cast<std::int16_t>(std::clamp(have.amount + m.amount, -32768, 32767));
    } else {
      have = m;
    }
    return;
  }
  // Without an identical entry the modulator joins the list with its own amount, also when
  // `adding`.
  list.push_back(m);
}

void collect(const Bank& bank, const Zone& zone, bool preset, std::vector<Modulator>& list) {
  const auto& mods = preset ? bank.presetModulators : bank.instrumentModulators;
  for (std::uint32_t i = zone.firstModulator; i < zone.endModulator; ++i) {
    // An all-zero record marks the end of a list and does nothing, so it is left out.
    if (!terminal(mods[i])) merge(list, mods[i], false);
  }
}

}  // namespace

const std::vector<Modulator>& defaultModulators() {
  // Built once, on first use, and shared; resolvePreset copies it before merging a bank's
  // modulators in.
  static const std::vector<Modulator> defaults = {
      {0x0502, kInitialAttenuation, 960, 0, 0},  // velocity, concave
      {0x0102, kInitialFilterFc, -2400, 0, 0},   // velocity, linear
      {0x000D, kVibLfoToPitch, 50, 0, 0},        // channel pressure
      {0x0081, kVibLfoToPitch, 50, 0, 0},        // modulation wheel
      {0x0587, kInitialAttenuation, 960, 0, 0},  // volume, concave
      {0x028A, kPan, 1000, 0, 0},                // pan, bipolar
      {0x058B, kInitialAttenuation, 960, 0, 0},  // expression, concave
      {0x00DB, kReverbEffectsSend, 200, 0, 0},
      {0x00DD, kChorusEffectsSend, 200, 0, 0},
      {0x020E, kFineTune, 12700, 0x0010, 0},  // pitch wheel, by its sensitivity
  };
  return defaults;
}

int defaultValue(int gen) {
  return gen >= 0 && gen < kGeneratorCount ? kRanges[static_cast<std::size_t>(gen)].def : 0;
}

std::size_t zoneBudget(const Bank& bank) {
  // The floor holds up to 16384 generator records; 20000 give 80000 pairings.
  return std::max<std::size_t>(
      65536, 4 * (bank.presetGenerators.size() + bank.instrumentGenerators.size()));
}

// `index` must be within bank.presets, as it is not checked here. What is left of `budget` goes
// back to the caller, so several presets can draw on one allowance.
PresetZones resolvePreset(const Bank& bank, std::size_t index, std::size_t& budget) {
  PresetZones out;
  const Preset& preset = bank.presets[index];
  ZoneValues presetGlobal{};
  presetGlobal.gen.fill(0);
  std::vector<Modulator> presetGlobalMods;
  std::uint32_t first = preset.firstZone;
  // Only the first zone can be global, and only if it names no instrument; it then sets the base
  // for the others and plays nothing itself.
  if (first < preset.endZone && !hasTerminal(bank, bank.presetZones[first], true)) {
    apply(bank, bank.presetZones[first], true, presetGlobal);
    collect(bank, bank.presetZones[first], true, presetGlobalMods);
    ++first;
  }
  for (std::uint32_t pz = first; pz < preset.endZone; ++pz) {
    ZoneValues p = presetGlobal;
    p.link = -1;
    std::vector<Modulator> presetMods = presetGlobalMods;
    apply(bank, bank.presetZones[pz], true, p);
    collect(bank, bank.presetZones[pz], true, presetMods);
    if (p.link < 0) continue;  // a later zone without an instrument: ignored
    if (static_cast<std::size_t>(p.link) >= bank.instruments.size()) {
      ++out.brokenZones;
      continue;
    }
    const Instrument& instrument = bank.instruments[static_cast<std::size_t>(p.link)];
    ZoneValues instrumentGlobal{};
    for (int g = 0; g < kGeneratorCount; ++g) instrumentGlobal.gen[g] = defaultValue(g);
    std::vector<Modulator> instrumentGlobalMods = defaultModulators();
    std::uint32_t firstInstrumentZone = instrument.firstZone;
    if (firstInstrumentZone < instrument.endZone &&
        !hasTerminal(bank, bank.instrumentZones[firstInstrumentZone], false)) {
      apply(bank, bank.instrumentZones[firstInstrumentZone], false, instrumentGlobal);
      collect(bank, bank.instrumentZones[firstInstrumentZone], false, instrumentGlobalMods);
      ++firstInstrumentZone;
    }
    for (std::uint32_t iz = firstInstrumentZone; iz < instrument.endZone; ++iz) {
      // Checked before each pairing, including those dropped further down, so the budget bounds
      // the work and not just the output. The zones resolved so far are still returned.
      if (budget == 0) {
        out.cut = true;
        return out;
      }
      --budget;
      ZoneValues z = instrumentGlobal;
      z.link = -1;
      apply(bank, bank.instrumentZones[iz], false, z);
      if (z.link < 0) continue;
      if (static_cast<std::size_t>(z.link) >= bank.samples.size()) {
        ++out.brokenZones;
        continue;
      }
      ResolvedZone r;
      // Only the overlap of both ranges plays: preset keys 0 to 60 over instrument keys 48 to 72
      // give 48 to 60. Zones without an overlap are dropped, and do not count as broken.
      r.keyLo = std::max(z.keyLo, p.keyLo);
      r.keyHi = std::min({z.keyHi, p.keyHi, 127});
      r.velLo = std::max(z.velLo, p.velLo);
      r.velHi = std::min({z.velHi, p.velHi, 127});
      if (r.keyLo > r.keyHi || r.velLo > r.velHi) continue;
      for (int g = 0; g < kGeneratorCount; ++g) {
        const Range& range = kRanges[static_cast<std::size_t>(g)];
        // The clamp applies to the sum: a pan of 300 plus a preset's 400 ends at 500, and an unset
        // cutoff of 13500 lowered by 2000 gives 11500.
        long sum = static_cast<long>(z.gen[g]) + (instrumentOnly(g) ? 0 : p.gen[g]);
        r.gen[g] = static_cast<int>(std::clamp<long>(sum, range.lo, range.hi));
      }
      r.sample = static_cast<std::uint32_t>(z.link);
      r.modulators = instrumentGlobalMods;
      // The instrument zone's own modulators must go in before the preset's: superseding replaces
      // an entry whole and would discard an amount already added.
      collect(bank, bank.instrumentZones[iz], false, r.modulators);
      for (const Modulator& m : presetMods) merge(r.modulators, m, true);
      out.zones.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace quorel::audio::soundfont
