#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audio/instruments/soundfont/sf2_file.h"

namespace quorel::audio::soundfont {

// The generators of SoundFont 2.04 (section 8.1.2), by number.
enum Gen : int {
  kStartAddrsOffset = 0,
  kEndAddrsOffset = 1,
  kStartloopAddrsOffset = 2,
  kEndloopAddrsOffset = 3,
  kStartAddrsCoarseOffset = 4,
  kModLfoToPitch = 5,
  kVibLfoToPitch = 6,
  kModEnvToPitch = 7,
  kInitialFilterFc = 8,
  kInitialFilterQ = 9,
  kModLfoToFilterFc = 10,
  kModEnvToFilterFc = 11,
  kEndAddrsCoarseOffset = 12,
  kModLfoToVolume = 13,
  kChorusEffectsSend = 15,
  kReverbEffectsSend = 16,
  kPan = 17,
  kDelayModLfo = 21,
  kFreqModLfo = 22,
  kDelayVibLfo = 23,
  kFreqVibLfo = 24,
  kDelayModEnv = 25,
  kAttackModEnv = 26,
  kHoldModEnv = 27,
  kDecayModEnv = 28,
  kSustainModEnv = 29,
  kReleaseModEnv = 30,
  kKeynumToModEnvHold = 31,
  kKeynumToModEnvDecay = 32,
  kDelayVolEnv = 33,
  kAttackVolEnv = 34,
  kHoldVolEnv = 35,
  kDecayVolEnv = 36,
  kSustainVolEnv = 37,
  kReleaseVolEnv = 38,
  kKeynumToVolEnvHold = 39,
  kKeynumToVolEnvDecay = 40,
  kInstrument = 41,
  kKeyRange = 43,
  kVelRange = 44,
  kStartloopAddrsCoarseOffset = 45,
  kKeynum = 46,
  kVelocity = 47,
  kInitialAttenuation = 48,
  kEndloopAddrsCoarseOffset = 50,
  kCoarseTune = 51,
  kFineTune = 52,
  kSampleId = 53,
  kSampleModes = 54,
  kScaleTuning = 56,
  kExclusiveClass = 57,
  kOverridingRootKey = 58,
};
inline constexpr int kGeneratorCount = 61;

// One zone a preset plays: an instrument zone under a preset zone, with the
// instrument's global zone beneath its own values and the preset's levels
// (its global zone, then its own) added on top, each sum kept within the
// format's range for that generator.
struct ResolvedZone {
  std::array<int, kGeneratorCount> gen{};
  int keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
  std::uint32_t sample = 0;  // index into Bank::samples
  // The modulators that act on the zone: the format's defaults, superseded by
  // the instrument's identical ones (its global zone's, then its own), with
  // the preset's added (an identical one adds its amount).
  std::vector<Modulator> modulators;
};

// What a preset resolves to, and what of it could not be played.
struct PresetZones {
  std::vector<ResolvedZone> zones;
  std::size_t brokenZones = 0;  // zones naming an instrument or sample there is not
  bool cut = false;             // the budget ran out before the last zone
};

// The default modulators of SoundFont 2.04 (section 8.4.1 to 8.4.10).
const std::vector<Modulator>& defaultModulators();

// Every zone of preset `preset` (an index into bank.presets). Each pairing of
// a preset zone with an instrument zone takes one from `budget`; none is made
// once it is spent. A bank reuses its instruments, so their pairings are not
// bounded by its bytes: the budget is what keeps a small hostile file from
// making millions of them.
PresetZones resolvePreset(const Bank& bank, std::size_t preset, std::size_t& budget);

// A budget of pairings that no real bank comes near: four for each generator
// record, and at least 65536 (a bank that reuses few instruments in many
// presets pairs more zones than it stores generators).
std::size_t zoneBudget(const Bank& bank);

// The generator's value with nothing set: the format's defaults.
int defaultValue(int gen);

}  // namespace quorel::audio::soundfont
