#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/clock.h"
#include "platform/core/log_line.h"
#include "platform/midi/midi_manager.h"

namespace quorel::midi {

// The JACK MIDI ports of a client named `clientName` on the running JACK
// server (the one JACK_DEFAULT_SERVER names, else the default); null when no
// server runs. The server is never started for it. Messages go out on the
// frame of their due time, one period later (see CycleSchedule); `clock` is
// the app's clock that due times are read on. Both must outlive the manager.
std::unique_ptr<MidiManager> openJackMidiManager(const Clock& clock, const std::string& clientName,
                                                 LogLine log);

// The ALSA sequencer's ports of a client named `clientName`; null where the
// sequencer cannot be opened. Messages go out when sent: the sequencer has no
// notion of the app's due times.
std::unique_ptr<MidiManager> openAlsaMidiManager(const std::string& clientName, LogLine log);

// JACK when a server runs, else the ALSA sequencer, else the null manager,
// with one line in the log that says which.
std::unique_ptr<MidiManager> makeSystemMidiManager(const Clock& clock, LogLine log,
                                                   const std::string& clientName = "Quorel");

}  // namespace quorel::midi
