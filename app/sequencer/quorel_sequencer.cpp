#include "app/sequencer/quorel_sequencer.h"

namespace quorel {

std::span<const bridge::BridgeMethod<QuorelSequencer>> QuorelSequencer::bridgeMethods() {
  static constexpr bridge::BridgeMethod<QuorelSequencer> kMethods[] = {
      {"prepare", &QuorelSequencer::prepare},
      {"play", &QuorelSequencer::play},
      {"stop", &QuorelSequencer::stop},
      {"setLooping", &QuorelSequencer::setLooping},
      {"setTimeSignature", &QuorelSequencer::setTimeSignature},
      {"setTempo", &QuorelSequencer::setTempo},
      {"getCurrentPosition", &QuorelSequencer::getCurrentPosition},
      {"observeAnimationRequests", &QuorelSequencer::observeAnimationRequests},
      {"playClickSound", &QuorelSequencer::playClickSound},
  };
  return kMethods;
}

void QuorelSequencer::prepare(const CallPtr& call) { call->failNotImplemented(); }
void QuorelSequencer::play(const CallPtr& call) { call->failNotImplemented(); }
void QuorelSequencer::stop(const CallPtr& call) { call->failNotImplemented(); }
void QuorelSequencer::setLooping(const CallPtr& call) { call->failNotImplemented(); }
void QuorelSequencer::setTimeSignature(const CallPtr& call) { call->failNotImplemented(); }
void QuorelSequencer::setTempo(const CallPtr& call) { call->failNotImplemented(); }
void QuorelSequencer::getCurrentPosition(const CallPtr& call) { call->failNotImplemented(); }
void QuorelSequencer::observeAnimationRequests(const CallPtr& call) { call->failNotImplemented(); }
void QuorelSequencer::playClickSound(const CallPtr& call) { call->failNotImplemented(); }

}  // namespace quorel
