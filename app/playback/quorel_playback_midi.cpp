#include "app/playback/quorel_playback.h"

namespace quorel {

// MIDI output and input: not built yet.

void QuorelPlayback::setMidiOutput(const CallPtr& call) {
  call->failNotImplemented();
}
void QuorelPlayback::setMidiChannel(const CallPtr& call) {
  call->failNotImplemented();
}
void QuorelPlayback::setMidiVelocity(const CallPtr& call) {
  call->failNotImplemented();
}
void QuorelPlayback::endAllMIDINotes(const CallPtr& call) {
  call->failNotImplemented();
}
void QuorelPlayback::observeMidiInput(const CallPtr& call) {
  call->failNotImplemented();
}

}  // namespace quorel
