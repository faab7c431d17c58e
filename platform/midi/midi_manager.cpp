/*
 * Builds note messages whose bytes stay within MIDI's ranges whatever integers come in, and tells
 * a channel message's length from its status byte.
 */
#include "platform/midi/midi_manager.h"

#include <algorithm>

namespace quorel::midi {

namespace {
// Clamps instead of masking: 130 becomes 127, not 2, and -1 becomes 0. The high bit stays clear,
// so the result cannot read as a status byte.
std::uint8_t dataByte(int value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0, 127));
}
std::uint8_t channelNibble(int channel) {
  return static_cast<std::uint8_t>(std::clamp(channel, 0, 15));
}
}  // namespace

ShortMessage ShortMessage::noteOn(int channel, int note, int velocity) {
  return {{static_cast<std::uint8_t>(0x90 | channelNibble(channel)), dataByte(note),
           dataByte(velocity)},
          3};
}

ShortMessage ShortMessage::noteOff(int channel, int note) {
  return {{static_cast<std::uint8_t>(0x80 | channelNibble(channel)), dataByte(note), 0}, 3};
}

int channelMessageSize(std::uint8_t status) {
  switch (status & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xE0:
      return 3;
    case 0xC0:
    case 0xD0:
      return 2;
    default:
      return 0;  // a data byte, or a system message
  }
}

}  // namespace quorel::midi
