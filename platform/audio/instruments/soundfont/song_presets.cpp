/*
 * Follows each channel's bank and program through the song's messages and files every sounding
 * note under the preset selected at that moment, so messages must arrive in playing order.
 */
#include "platform/audio/instruments/soundfont/song_presets.h"

#include <utility>

namespace quorel::audio::soundfont {
namespace {

// Builds the selections in place, each with its own channel number from 0 to 15.
template <std::size_t... I>
std::array<ProgramSelection, 16> selections(std::index_sequence<I...>) {
  return {ProgramSelection(static_cast<int>(I))...};
}

}  // namespace

SongPresets::SongPresets() : channels_(selections(std::make_index_sequence<16>())) {}

void SongPresets::hear(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  const int channel = status & 0x0F;
  ProgramSelection& selection = channels_[static_cast<std::size_t>(channel)];
  switch (status & 0xF0) {
    case 0x90:
      if ((data2 & 0x7F) == 0) return;  // a note-off
      {
        Use& use = played_[selection.current()];
        use.keys.set(data1 & 0x7F);
        use.channels = static_cast<std::uint16_t>(use.channels | 1u << channel);
      }
      break;
    case 0xB0:
      selection.controller(data1 & 0x7F, data2 & 0x7F);
      // A controller once moved stays marked, even if it later returns to zero.
      if ((data2 & 0x7F) != 0) moved_.set(data1 & 0x7F);
      break;
    case 0xC0:
      selection.programChange(data1 & 0x7F);
      break;
    default:
      break;
  }
}

}  // namespace quorel::audio::soundfont
