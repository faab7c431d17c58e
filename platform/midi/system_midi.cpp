/*
 * Chooses the MIDI system once per call: JACK first, ALSA only when no JACK manager came back, the
 * null manager last, so the caller gets a non-null pointer in each case.
 */
#include "platform/midi/system_midi.h"

namespace quorel::midi {

std::unique_ptr<MidiManager> makeSystemMidiManager(const Clock& clock, LogLine log,
                                                   const std::string& clientName) {
  // `log` is copied here, not moved, because the lines below still need it.
  if (auto jack = openJackMidiManager(clock, clientName, log)) {
    if (log) log("MIDI ports on JACK, client \"" + clientName + "\"");
    return jack;
  }
  if (auto alsa = openAlsaMidiManager(clientName, log)) {
    if (log) log("MIDI ports on the ALSA sequencer, client \"" + clientName + "\"");
    return alsa;
  }
  if (log) {
    log("MIDI unavailable: neither a JACK server nor the ALSA sequencer; MIDI output and input "
        "do nothing");
  }
  return std::make_unique<NullMidiManager>();
}

}  // namespace quorel::midi
