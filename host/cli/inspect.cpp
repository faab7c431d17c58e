/*
 * Describes a parsed MIDI file as JSON and prints that for the command line. inspectMidiFile reads
 * the file and, if that worked, hands the result to describeMidiFile, which takes beats, tempos
 * and time signatures from one FileTiming built over the whole file. The JSON type keeps insertion
 * order, so the order of the assignments is the order of the output.
 */
#include "host/cli/inspect.h"

#include <ostream>

#include "platform/sequencer/file_timing.h"

namespace quorel::host {

nlohmann::ordered_json describeMidiFile(const midi::MidiFile& file) {
  const sequencer::FileTiming timing(file);
  nlohmann::ordered_json out;
  out["format"] = file.format;
  // The two kinds of division have different keys, so a reader of the output can tell by the keys
  // alone whether ticks divide a video frame or a quarter note.
  if (file.division.smpte()) {
    out["division"] = {{"framesPerSecond", file.division.framesPerSecond},
                       {"ticksPerFrame", file.division.ticksPerFrame}};
  } else {
    out["division"] = {{"ticksPerQuarter", file.division.ticksPerQuarter}};
  }
  out["tracks"] = nlohmann::ordered_json::array();
  for (const midi::Track& track : file.tracks) {
    int notes = 0;
    for (const midi::Event& event : track.events) notes += event.isNoteOn();
    nlohmann::ordered_json entry;
    // A track without a name gets null, which keeps it apart from one whose name is empty.
    entry["name"] = track.name ? nlohmann::ordered_json(*track.name) : nullptr;
    entry["events"] = track.events.size();
    entry["notes"] = notes;
    entry["lengthInBeats"] = timing.beatOf(track.endTick);
    out["tracks"].push_back(std::move(entry));
  }
  out["tempoMap"] = nlohmann::ordered_json::array();
  for (const auto& change : timing.tempoMap().changes()) {
    // Microseconds in a minute over microseconds per quarter note: 500000 gives 120 bpm.
    out["tempoMap"].push_back({{"beat", change.beat}, {"bpm", 60e6 / change.microsPerQuarter}});
  }
  out["timeSignatures"] = nlohmann::ordered_json::array();
  for (const auto& signature : timing.timeSignatures()) {
    out["timeSignatures"].push_back({{"beat", signature.beat},
                                     {"numerator", signature.numerator},
                                     {"denominator", signature.denominator}});
  }
  out["warnings"] = file.warnings;
  return out;
}

int inspectMidiFile(const std::filesystem::path& file, std::ostream& out, std::ostream& errors) {
  const midi::ReadResult result = midi::readMidiFile(file);
  if (!result) {
    // Nothing has gone to `out` by now, so a failed read leaves no partial JSON there.
    errors << "quorel: " << result.error << '\n';
    return 1;
  }
  // Track names and texts are the file's bytes: whatever is not UTF-8 is
  // replaced, not allowed to stop the output.
  out << describeMidiFile(*result.file)
             .dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
      << '\n';
  return 0;
}

}  // namespace quorel::host
