#pragma once

#include "platform/audio/instruments/midi_input.h"
#include "platform/sequencer/sequence.h"

namespace quorel::sequencer {

// A track's output into an instrument's MIDI input: the due time travels on as
// the time at which the instrument sounds the message.
class InstrumentDestination final : public MidiDestination {
 public:
  explicit InstrumentDestination(audio::MidiInput& input) : input_(input) {}
  void receiveMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                   double at) override {
    input_.receiveMidi(status, data1, data2, at);
  }

 private:
  audio::MidiInput& input_;
};

}  // namespace quorel::sequencer
