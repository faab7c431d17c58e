#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/instruments/sfz/sfz_program.h"
#include "platform/audio/instruments/soundfont/gm_programs.h"
#include "platform/audio/instruments/soundfont/sf2_file.h"
#include "platform/audio/instruments/soundfont/sf2_samples.h"

namespace quorel::audio::soundfont {

// Presets of a bank made ready to play: each a program of the SFZ sampler's
// engine, over the samples they use, and for every bank and program a
// General MIDI player may be asked for, the one that answers it (the nearest
// of those loaded). Built off the render thread; the render thread only looks
// programs up and plays them.
struct PresetSet {
  LoadedSamples samples;
  std::vector<std::unique_ptr<sfz::Program>> programs;
  std::vector<PresetKey> keys;     // each program's bank and program
  std::vector<std::string> names;  // each program's preset name
  std::size_t regions = 0;

  // The program for a bank (0..128) and program; null when the set has none
  // that answers it.
  sfz::Program* find(PresetKey key) const {
    if (key.bank < 0 || key.bank > kDrumBank || key.program < 0 || key.program > 127) {
      return nullptr;
    }
    const int index = table[static_cast<std::size_t>(key.bank * 128 + key.program)];
    return index < 0 ? nullptr : programs[static_cast<std::size_t>(index)].get();
  }
  std::array<std::int32_t, (kDrumBank + 1) * 128> table{};
};

// A preset to load (an index into Bank::presets) and the keys it must play.
struct PresetRequest {
  std::uint32_t preset = 0;
  std::bitset<128> keys;
};

struct PresetSetResult {
  std::unique_ptr<PresetSet> set;
  std::vector<std::string> warnings;  // what was skipped, each kind said once
};

struct PresetSetOptions {
  // The modulation wheel's vibrato (its default modulator): a vibrato LFO in
  // every zone. A song that never moves the wheel spares every voice
  // without a vibrato of its own that work.
  bool modulationWheel = true;
};

// Loads the requested presets: their zones on the requested keys, and the
// samples of those zones, nothing else of the bank's sample data. The two
// zones of a stereo sound (hard-panned left and right samples, alike in all
// else) become one two-channel region.
PresetSetResult buildPresetSet(const BankSource& source, const Bank& bank,
                               std::span<const PresetRequest> requests,
                               PresetSetOptions options = {});

// Every preset on every key: the whole bank in memory.
PresetSetResult buildWholeBank(const BankSource& source, const Bank& bank);

// The bank's presets as General MIDI sees them (bank numbers past the drum
// bank cannot be chosen and are left out, as -1 banks).
std::vector<PresetKey> presetKeys(const Bank& bank);

}  // namespace quorel::audio::soundfont
