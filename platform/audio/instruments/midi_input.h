#pragma once

#include <cstdint>

namespace quorel::audio {

// The MIDI input of an instrument: what a sequencer track plays it through.
// Callable from any thread; never blocks.
class MidiInput {
 public:
  virtual ~MidiInput() = default;
  // One channel message: status byte with its channel, then its data bytes.
  virtual void receiveMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) = 0;
};

}  // namespace quorel::audio
