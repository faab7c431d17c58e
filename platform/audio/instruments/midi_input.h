#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/audio/graph/audio_node.h"

namespace quorel::audio {

// The longest system-exclusive message an instrument is sent, counted without
// its F0 and F7: the longest an instrument here reads, a 2-byte scale/octave
// tuning. Longer ones carry dumps no instrument here takes, and are dropped
// where they enter, so that a message on its way to the render thread has a
// fixed size (and every instrument event but 32 bytes more).
inline constexpr std::size_t kMaxSysExBytes = 31;

// A system-exclusive message as it travels: the bytes between F0 and F7.
struct SysExBody {
  std::array<std::uint8_t, kMaxSysExBytes> bytes{};
  std::uint8_t size = 0;

  // False (and left empty) for a body longer than kMaxSysExBytes.
  bool assign(std::span<const std::uint8_t> body) {
    if (body.size() > kMaxSysExBytes) return false;
    size = static_cast<std::uint8_t>(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) bytes[i] = body[i];
    return true;
  }
  std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
};

// The MIDI input of an instrument: what a sequencer track plays it through.
// Callable from any thread but the render thread, several at once; never
// blocks.
class MidiInput {
 public:
  virtual ~MidiInput() = default;
  // One channel message (status byte with its channel, then its data bytes),
  // taking effect at `at`: the event's due time.
  virtual void receiveMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                           DueTime at) = 0;
  // One system-exclusive message, `body` the bytes between its F0 and F7,
  // taking effect at `at`. An input that reads none ignores it.
  virtual void receiveSysEx(std::span<const std::uint8_t> body, DueTime at) {
    (void)body;
    (void)at;
  }
};

}  // namespace quorel::audio
