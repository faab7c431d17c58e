#pragma once

#include <filesystem>
#include <iosfwd>

#include "platform/bridge/json.h"
#include "platform/midi/midi_file.h"

namespace quorel::host {

// What the reader found in a MIDI file, as one JSON object: format, division,
// tracks (name, events, notes, length in beats), tempo map, time signatures
// and the tolerance rules applied (warnings).
nlohmann::ordered_json describeMidiFile(const midi::MidiFile& file);

// `quorel inspect FILE`: the description on `out`, exit status 0; the reader's
// error on `errors`, exit status 1.
int inspectMidiFile(const std::filesystem::path& file, std::ostream& out, std::ostream& errors);

}  // namespace quorel::host
