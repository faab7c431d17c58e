#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>

#include "platform/audio/instruments/soundfont/gm_programs.h"

namespace quorel::audio::soundfont {

// Which presets a song plays, and on which keys, read from its channel
// messages the way the General MIDI player will play them: what a render
// has to load of a bank, and no more.
class SongPresets {
 public:
  SongPresets();

  // One channel message, in the order the song plays them.
  void hear(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

  // Each bank and program a note is played on, with the keys played, and the
  // channels that play it (bit 0 for channel 1).
  struct Use {
    std::bitset<128> keys;
    std::uint16_t channels = 0;
  };
  const std::map<PresetKey, Use>& played() const { return played_; }
  // Whether any channel moves the controller away from zero.
  bool moves(int cc) const {
    return cc >= 0 && cc < 128 && moved_.test(static_cast<std::size_t>(cc));
  }

 private:
  std::array<ProgramSelection, 16> channels_;
  std::map<PresetKey, Use> played_;
  std::bitset<128> moved_;
};

}  // namespace quorel::audio::soundfont
