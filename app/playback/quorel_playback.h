#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/quorel_plugin.h"
#include "platform/audio/graph/audio_node.h"
#include "platform/core/notification_center.h"
#include "platform/core/random.h"

namespace quorel {

class PlaybackState;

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

 private:
  // What the calls share, and what the route-change handling runs.
  void initAudioEngine();
  void loadSoundsNative(const std::string& sound);
  void loadClickTrackSamples();
  void setReleaseDurationForOnscreenPiano();
  // `at` is the due time of the task that plays or stops: a bridge call's is
  // live (see PlaybackState::liveNow).
  void playChordNotes(const bridge::Json& notes, audio::DueTime at);
  void stopNative(bool force, audio::DueTime at);
  void setAllMixerVolumes();
  void handleRouteChange(const Notification& notification);
  void openMidiOutputNative();
  void closeMidiOutputNative();
  void endAllMIDINotesNative();  // the all-notes-off sweep
  void notifyMidiInput(const Notification& notification);

  PlaybackState& state() const;
};

}  // namespace quorel
