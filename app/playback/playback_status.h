#pragma once

#include "app/playback/midi_state.h"
#include "app/playback/playback_state.h"
#include "platform/bridge/json.h"

namespace quorel {

// What the page should be able to show about the sound, as the terminal
// would: where it goes, whether the engine runs, and the instrument's state.
// Read on the bridge call thread, where the playback methods run.
//   {"audio": {"output", "running", "sampleRate"},
//    "instrument": {"sound", "loaded", "loading", "regions"}}
bridge::Json playbackStatus(PlaybackState& state);

// Where MIDI goes: the system its ports live on ("JACK", "ALSA", "none"),
// whether there is one, and whether the output is on. Bridge call thread.
//   {"system", "available", "outputOpen"}
bridge::Json midiStatus(const MidiState& state);

}  // namespace quorel
