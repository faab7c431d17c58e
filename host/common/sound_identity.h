#pragma once

#include <memory>

#include "platform/audio/output/audio_backend.h"

namespace quorel::host {

// How the app's sound shows in the desktop's sound settings and to the sound
// server's policy: under the app's name, with the "music" role (PipeWire's
// "Music", which volume controls and session managers go by) and the app's
// icon.
//
// Through libpulse's PULSE_PROP, which it applies to every stream of the
// process and its children, on PulseAudio and on PipeWire's PulseAudio
// service: the RtAudio stream takes no properties of its own. A value the user
// set there stays. It changes the environment, so call it first thing in
// main(), before any thread starts.
void describeSoundStreams();

// The machine's sound output as the app names it: the JACK client "quorel"
// (its MIDI ports are the client "Quorel"), the stream "Quorel".
std::unique_ptr<audio::AudioBackend> makeSystemAudio(audio::AudioLogSink log);

}  // namespace quorel::host
