#include "platform/audio/instruments/soundfont/preset_set.h"

#include <algorithm>
#include <map>

#include "platform/audio/instruments/soundfont/sf2_regions.h"
#include "platform/audio/instruments/soundfont/sf2_zones.h"

namespace quorel::audio::soundfont {
namespace {

bool touches(const std::bitset<128>& keys, int lo, int hi) {
  for (int key = std::max(lo, 0); key <= std::min(hi, 127); ++key) {
    if (keys.test(static_cast<std::size_t>(key))) return true;
  }
  return false;
}

bool isLeft(const Bank& bank, const ResolvedZone& z) {
  return (bank.samples[z.sample].type & 0x0F) == kSampleLeft && z.gen[kPan] == -500;
}

// Two zones that play the two sides of one stereo sound: a left sample panned
// hard left and a right one panned hard right, alike in everything else, so
// that one stereo voice plays what their two voices would. Banks do not
// always link the two samples to each other; their type and likeness tell.
bool stereoPair(const Bank& bank, const ResolvedZone& left, const ResolvedZone& right) {
  const SampleHeader& l = bank.samples[left.sample];
  const SampleHeader& r = bank.samples[right.sample];
  if ((r.type & 0x0F) != kSampleRight || right.gen[kPan] != 500) return false;
  auto a = left.gen, b = right.gen;
  a[kPan] = b[kPan] = 0;
  if (a != b || left.keyLo != right.keyLo || left.keyHi != right.keyHi ||
      left.velLo != right.velLo || left.velHi != right.velHi ||
      left.modulators != right.modulators) {
    return false;
  }
  if (l.sampleRate != r.sampleRate || l.originalPitch != r.originalPitch ||
      l.pitchCorrection != r.pitchCorrection || l.compressed() != r.compressed()) {
    return false;
  }
  // Compressed streams differ in bytes; their loops count decoded frames.
  const std::int64_t lBase = l.compressed() ? 0 : l.start, rBase = r.compressed() ? 0 : r.start;
  return (l.compressed() || l.end - l.start == r.end - r.start) &&
         std::int64_t{l.loopStart} - lBase == std::int64_t{r.loopStart} - rBase &&
         std::int64_t{l.loopEnd} - lBase == std::int64_t{r.loopEnd} - rBase;
}

// Right zones tried as a left zone's partner: a bank's layers put a handful
// of zones on one range; a hostile bank's thousands are not searched.
constexpr int kPartnerTries = 16;

// A program's exclusive classes are numbered apart from every other's.
constexpr std::int64_t kExclusiveClasses = 256;

}  // namespace

std::vector<PresetKey> presetKeys(const Bank& bank) {
  std::vector<PresetKey> keys;
  keys.reserve(bank.presets.size());
  for (const Preset& p : bank.presets) {
    keys.push_back({p.bank <= kDrumBank ? p.bank : -1, std::min(p.program, 127)});
  }
  return keys;
}

PresetSetResult buildPresetSet(const BankSource& source, const Bank& bank,
                               std::span<const PresetRequest> requests, PresetSetOptions options) {
  PresetSetResult result;
  // One request per preset, its keys merged.
  std::map<std::uint32_t, std::bitset<128>> wanted;
  for (const PresetRequest& r : requests) {
    if (r.preset < bank.presets.size()) wanted[r.preset] |= r.keys;
  }

  struct Kept {
    ResolvedZone zone;
    int pair = -1;  // the stereo pair it plays, or its own mono sample
  };
  struct Pending {
    std::uint32_t preset;
    std::vector<Kept> zones;
  };
  std::vector<Pending> pending;
  std::vector<std::uint32_t> mono;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stereo;
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> pairIndex;
  std::size_t unplayedModulators = 0, brokenZones = 0;
  std::map<std::uint32_t, std::string> unplayable;
  std::size_t budget = zoneBudget(bank);
  bool cut = false;
  for (const auto& [preset, keys] : wanted) {
    PresetZones resolved = resolvePreset(bank, preset, budget);
    brokenZones += resolved.brokenZones;
    cut = cut || resolved.cut;
    std::vector<ResolvedZone> kept;
    for (const ResolvedZone& zone : resolved.zones) {
      if (!touches(keys, zone.keyLo, zone.keyHi)) continue;
      if (std::string problem = sampleProblem(bank, zone.sample); !problem.empty()) {
        unplayable.emplace(zone.sample, std::move(problem));
        continue;
      }
      kept.push_back(zone);
    }
    // Each left zone takes the first right zone that pairs with it, wherever
    // it stands; the right zone then plays in it. Partners share their key
    // and velocity ranges, so only those are tried, and a few of them.
    std::multimap<std::array<int, 4>, std::size_t> rightZones;
    for (std::size_t j = 0; j < kept.size(); ++j) {
      const ResolvedZone& z = kept[j];
      if ((bank.samples[z.sample].type & 0x0F) == kSampleRight) {
        rightZones.emplace(std::array<int, 4>{z.keyLo, z.keyHi, z.velLo, z.velHi}, j);
      }
    }
    std::vector<int> partner(kept.size(), -1);
    std::vector<bool> taken(kept.size(), false);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const ResolvedZone& z = kept[i];
      if (!isLeft(bank, z)) continue;
      auto [from, to] = rightZones.equal_range({z.keyLo, z.keyHi, z.velLo, z.velHi});
      for (int tries = 0; from != to && tries < kPartnerTries; ++from, ++tries) {
        const std::size_t j = from->second;
        if (taken[j] || !stereoPair(bank, z, kept[j])) continue;
        partner[i] = static_cast<int>(j);
        taken[j] = true;
        break;
      }
    }
    Pending p{preset, {}};
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (taken[i]) continue;
      Kept z{kept[i], -1};
      if (partner[i] >= 0) {
        const std::pair<std::uint32_t, std::uint32_t> samples{
            kept[i].sample, kept[static_cast<std::size_t>(partner[i])].sample};
        auto [at, added] = pairIndex.emplace(samples, static_cast<int>(stereo.size()));
        if (added) stereo.push_back(samples);
        z.pair = at->second;
      } else {
        mono.push_back(z.zone.sample);
      }
      p.zones.push_back(std::move(z));
    }
    pending.push_back(std::move(p));
  }
  for (auto& [index, problem] : unplayable) {
    result.warnings.push_back(problem + "; its zones are skipped");
  }
  if (brokenZones > 0) {
    result.warnings.push_back(std::to_string(brokenZones) +
                              " zones name an instrument or sample the bank does not have; "
                              "they are skipped");
  }
  if (cut) {
    result.warnings.push_back(
        "the presets pair more zones than a bank of this size can mean; "
        "those past " +
        std::to_string(zoneBudget(bank)) + " are skipped");
  }
  std::sort(mono.begin(), mono.end());
  mono.erase(std::unique(mono.begin(), mono.end()), mono.end());

  auto set = std::make_unique<PresetSet>();
  set->samples = loadSamples(source, bank, mono, stereo, result.warnings);

  const std::vector<PresetKey> bankKeys = presetKeys(bank);
  for (Pending& p : pending) {
    auto program = std::make_unique<sfz::Program>();
    program->initialCc.fill(-1.0f);
    const auto exclusiveBase =
        static_cast<std::int64_t>(set->programs.size() + 1) * kExclusiveClasses;
    for (const Kept& z : p.zones) {
      const bool loaded = z.pair >= 0 ? set->samples.hasPair(static_cast<std::size_t>(z.pair))
                                      : set->samples.has(z.zone.sample);
      if (!loaded) continue;
      const sfz::Sample& sample = z.pair >= 0 ? set->samples.pairs[static_cast<std::size_t>(z.pair)]
                                              : set->samples.samples[z.zone.sample];
      program->regions.push_back(sfz::makeRegion(
          *program,
          regionFor(z.zone, bank.samples[z.zone.sample], sample, exclusiveBase,
                    options.modulationWheel, unplayedModulators),
          sample));
    }
    sfz::indexRegions(*program);
    set->regions += program->regions.size();
    set->programs.push_back(std::move(program));
    set->keys.push_back(bankKeys[p.preset]);
    set->names.push_back(bank.presets[p.preset].name);
  }
  if (unplayedModulators > 0) {
    result.warnings.push_back(std::to_string(unplayedModulators) +
                              " of the zones' modulators follow what the player does not "
                              "play (controllers beyond the standard ones, amount sources, "
                              "generators a note cannot move); they are left out");
  }
  const PresetChooser chooser(set->keys);
  for (int b = 0; b <= kDrumBank; ++b) {
    for (int program = 0; program < 128; ++program) {
      set->table[static_cast<std::size_t>(b * 128 + program)] =
          static_cast<std::int32_t>(chooser.nearest({b, program}));
    }
  }
  result.set = std::move(set);
  return result;
}

PresetSetResult buildWholeBank(const BankSource& source, const Bank& bank) {
  std::vector<PresetRequest> all(bank.presets.size());
  for (std::uint32_t i = 0; i < all.size(); ++i) {
    all[i].preset = i;
    all[i].keys.set();
  }
  return buildPresetSet(source, bank, all);
}

}  // namespace quorel::audio::soundfont
