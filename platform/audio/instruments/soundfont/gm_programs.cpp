#include "platform/audio/instruments/soundfont/gm_programs.h"

#include <cstdlib>
#include <vector>

namespace quorel::audio::soundfont {

PresetChooser::PresetChooser(std::span<const PresetKey> presets) {
  bank0_.fill(-1);
  sameProgram_.fill(-1);
  anyBank_.fill(-1);
  for (std::size_t i = 0; i < presets.size(); ++i) exact_.emplace(presets[i], static_cast<int>(i));
  auto key = [&](int index) { return presets[static_cast<std::size_t>(index)]; };
  // Walked in bank and program order, so that the first of a kind is the
  // lowest bank and program.
  std::vector<int> inBank0;
  for (const auto& [k, index] : exact_) {
    if (k.bank == kDrumBank) {
      if (drums_ < 0 || k.program == 0) drums_ = index;
    } else if (k.bank >= 0 && k.bank < kDrumBank && k.program >= 0 && k.program < 128) {
      if (k.bank == 0) inBank0.push_back(index);
      int& same = sameProgram_[static_cast<std::size_t>(k.program)];
      if (same < 0) same = index;
    }
  }
  // Nearer to the program wins, then the lower bank and program.
  auto better = [&](int candidate, int current, int program) {
    if (current < 0) return true;
    const PresetKey a = key(candidate), b = key(current);
    const int da = std::abs(a.program - program), db = std::abs(b.program - program);
    return da != db ? da < db : a < b;
  };
  for (int program = 0; program < 128; ++program) {
    int& nearest0 = bank0_[static_cast<std::size_t>(program)];
    for (int index : inBank0) {
      if (better(index, nearest0, program)) nearest0 = index;
    }
    // Of every melodic bank: each program's lowest bank stands for it.
    int& nearestAny = anyBank_[static_cast<std::size_t>(program)];
    for (int index : sameProgram_) {
      if (index >= 0 && better(index, nearestAny, program)) nearestAny = index;
    }
  }
}

int PresetChooser::nearest(PresetKey wanted) const {
  if (auto it = exact_.find(wanted); it != exact_.end()) return it->second;
  if (wanted.bank == kDrumBank) return drums_;
  if (wanted.program < 0 || wanted.program > 127) return -1;
  const auto p = static_cast<std::size_t>(wanted.program);
  if (bank0_[p] >= 0) return bank0_[p];
  if (sameProgram_[p] >= 0) return sameProgram_[p];
  return anyBank_[p];
}

}  // namespace quorel::audio::soundfont
