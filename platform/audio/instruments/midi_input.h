#pragma once

#include <cstdint>

#include "platform/audio/graph/audio_node.h"

namespace quorel::audio {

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
};

}  // namespace quorel::audio
