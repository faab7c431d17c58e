// The Standard MIDI File reader over arbitrary bytes: it reads them or refuses
// them, within bounds, and what it reads is a sequence the player can load.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/midi/midi_file.h"
#include "platform/sequencer/sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto result = quorel::midi::parseMidiFile(std::span(data, size), "fuzz.mid");
  if (!result) return 0;
  quorel::sequencer::Sequence sequence;
  sequence.loadMidiFile(*result.file);
  sequence.secondsForBeats(sequence.length());
  return 0;
}
