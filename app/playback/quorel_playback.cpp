#include "app/playback/quorel_playback.h"

namespace quorel {

std::span<const bridge::BridgeMethod<QuorelPlayback>> QuorelPlayback::bridgeMethods() {
  static constexpr bridge::BridgeMethod<QuorelPlayback> kMethods[] = {
      {"play", &QuorelPlayback::play},
      {"initPlayer", &QuorelPlayback::initPlayer},
      {"killPlayer", &QuorelPlayback::killPlayer},
      {"loadSounds", &QuorelPlayback::loadSounds},
      {"loadOnscreenKeyboardSamples", &QuorelPlayback::loadOnscreenKeyboardSamples},
      {"stop", &QuorelPlayback::stop},
      {"stopFade", &QuorelPlayback::stopFade},
      {"volume", &QuorelPlayback::volume},
      {"startNote", &QuorelPlayback::startNote},
      {"endNote", &QuorelPlayback::endNote},
      {"setMidiOutput", &QuorelPlayback::setMidiOutput},
      {"setMidiChannel", &QuorelPlayback::setMidiChannel},
      {"setHumanizeVelocity", &QuorelPlayback::setHumanizeVelocity},
      {"setMidiVelocity", &QuorelPlayback::setMidiVelocity},
      {"setAppPlaysInBackground", &QuorelPlayback::setAppPlaysInBackground},
      {"endAllMIDINotes", &QuorelPlayback::endAllMIDINotes},
      {"observeMidiInput", &QuorelPlayback::observeMidiInput},
  };
  return kMethods;
}

void QuorelPlayback::play(const CallPtr& call) { call->failNotImplemented(); }
void QuorelPlayback::initPlayer(const CallPtr& call) { call->failNotImplemented(); }
void QuorelPlayback::killPlayer(const CallPtr& call) { call->failNotImplemented(); }
void QuorelPlayback::loadSounds(const CallPtr& call) { call->failNotImplemented(); }
void QuorelPlayback::loadOnscreenKeyboardSamples(const CallPtr& call) { call->failNotImplemented(); }
void QuorelPlayback::stop(const CallPtr& call) { call->failNotImplemented(); }
void QuorelPlayback::stopFade(const CallPtr& call) { call->failNotImplemented(); }
void QuorelPlayback::volume(const CallPtr& call) { call->failNotImplemented(); }
void QuorelPlayback::startNote(const CallPtr& call) { call->failNotImplemented(); }
void QuorelPlayback::endNote(const CallPtr& call) { call->failNotImplemented(); }
void QuorelPlayback::setMidiOutput(const CallPtr& call) { call->failNotImplemented(); }
void QuorelPlayback::setMidiChannel(const CallPtr& call) { call->failNotImplemented(); }
void QuorelPlayback::setHumanizeVelocity(const CallPtr& call) { call->failNotImplemented(); }
void QuorelPlayback::setMidiVelocity(const CallPtr& call) { call->failNotImplemented(); }
void QuorelPlayback::setAppPlaysInBackground(const CallPtr& call) { call->failNotImplemented(); }
void QuorelPlayback::endAllMIDINotes(const CallPtr& call) { call->failNotImplemented(); }
void QuorelPlayback::observeMidiInput(const CallPtr& call) { call->failNotImplemented(); }

}  // namespace quorel
