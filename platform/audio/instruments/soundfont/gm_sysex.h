#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace quorel::audio::soundfont {

// Cents by pitch class (C first) that a channel's notes are moved by: all 0
// is equal temperament.
using ScaleCents = std::array<float, 12>;

// What the General MIDI player takes from a system-exclusive message. Of the
// Universal messages, with any device ID (a player answers to every one):
//   - GM System On (7E <dev> 09 01) and GM 2 System On (09 03): every
//     channel back to equal temperament;
//   - the MIDI Tuning Standard's scale/octave tuning, as Non-Real-Time (7E)
//     or Real-Time (7F) message, in its 1-byte form (08 08: one byte a pitch
//     class, 0x40 for 0 cents, a cent a step, -64..+63) and its 2-byte form
//     (08 09: two, 14 bits, 0x2000 for 0 cents, -100..+100 in steps of
//     100/8192), for the channels of its 3-byte channel mask.
// Anything else, and any of these of the wrong length or with a byte over
// 0x7F, means nothing.
struct GmSysEx {
  enum class Kind : std::uint8_t { Nothing, SystemOn, ScaleTuning };
  Kind kind = Kind::Nothing;
  std::uint16_t channels = 0;  // ScaleTuning: bit 0 for channel 1
  bool realTime = false;       // ScaleTuning: sent as Real-Time (7F)
  ScaleCents cents{};          // ScaleTuning
};

// `body`: the bytes between F0 and F7. Safe on the render thread: it neither
// allocates nor throws.
GmSysEx readGmSysEx(std::span<const std::uint8_t> body) noexcept;

}  // namespace quorel::audio::soundfont
