#pragma once

#include <span>
#include <string>

#include "app/quorel_plugin.h"

namespace quorel {

// Chords and keyboard notes through sampled instruments, MIDI output, background play.
class QuorelPlayback final : public QuorelPlugin, public bridge::PluginClass<QuorelPlayback> {
 public:
  static constexpr const char* kClassName = "QuorelPlayback";
  static std::span<const bridge::BridgeMethod<QuorelPlayback>> bridgeMethods();

  using QuorelPlugin::QuorelPlugin;

  // Bridge methods, in declaration order.
  void play(const CallPtr& call);
  void initPlayer(const CallPtr& call);
  void killPlayer(const CallPtr& call);
  void loadSounds(const CallPtr& call);
  void loadOnscreenKeyboardSamples(const CallPtr& call);
  void stop(const CallPtr& call);
  void stopFade(const CallPtr& call);
  void volume(const CallPtr& call);
  void startNote(const CallPtr& call);
  void endNote(const CallPtr& call);
  void setMidiOutput(const CallPtr& call);
  void setMidiChannel(const CallPtr& call);
  void setHumanizeVelocity(const CallPtr& call);
  void setMidiVelocity(const CallPtr& call);
  void setAppPlaysInBackground(const CallPtr& call);
  void endAllMIDINotes(const CallPtr& call);
  void observeMidiInput(const CallPtr& call);
};

}  // namespace quorel
