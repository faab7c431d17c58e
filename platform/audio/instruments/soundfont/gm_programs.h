#pragma once

#include <array>
#include <map>
#include <span>

namespace quorel::audio::soundfont {

// General MIDI plays channel 10 (9 counting from 0) on the percussion bank.
inline constexpr int kDrumChannel = 9;
inline constexpr int kDrumBank = 128;

// A preset's place: its bank (0..128, 128 the drum kits) and program.
struct PresetKey {
  int bank = 0;
  int program = 0;
  bool operator==(const PresetKey&) const = default;
  auto operator<=>(const PresetKey&) const = default;
};

// The preset a General MIDI player plays for a bank and program that a list
// of presets may not have, as GS and XG players fall back: the exact one; for
// a drum kit the standard kit (128:0), else the bank's first kit; for a
// melodic program the capital tone (0:program), else the nearest program of
// bank 0, else that program in the lowest bank that has it, else the nearest
// program of any melodic bank. Ties go to the lower bank and program, equal
// presets to the first listed. Each answer costs a lookup, however many
// presets a bank lists.
class PresetChooser {
 public:
  explicit PresetChooser(std::span<const PresetKey> presets);
  // An index into the list; -1 when nothing fits (drums asked of a bank
  // without kits, or melodic sounds of a bank that has only kits).
  int nearest(PresetKey wanted) const;

 private:
  std::map<PresetKey, int> exact_;
  int drums_ = -1;
  // By program: the nearest of bank 0, the same program's lowest bank, the
  // nearest of any melodic bank.
  std::array<int, 128> bank0_{}, sameProgram_{}, anyBank_{};
};

inline int nearestPreset(std::span<const PresetKey> presets, PresetKey wanted) {
  return PresetChooser(presets).nearest(wanted);
}

// A channel's bank select and program change as a General MIDI player reads
// them: the bank chosen (controller 0; controller 32 where 0 is zero, as XG
// files choose their variations) takes effect at the next program change,
// and channel 10 always plays the drum bank.
class ProgramSelection {
 public:
  explicit ProgramSelection(int channel) : drums_(channel == kDrumChannel) {}

  // Bank select (0, 32); other controllers change nothing here.
  void controller(int cc, int value) {
    if (cc == 0) msb_ = value;
    if (cc == 32) lsb_ = value;
  }
  void programChange(int program) {
    current_ = {drums_ ? kDrumBank : (msb_ != 0 ? msb_ : lsb_), program};
  }
  PresetKey current() const { return current_; }

 private:
  bool drums_;
  int msb_ = 0, lsb_ = 0;
  PresetKey current_{drums_ ? kDrumBank : 0, 0};
};

}  // namespace quorel::audio::soundfont
