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

  // Internal operations, also used by the sequencer and the route-change handling.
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

  // 0...16, uniformly, from the given source (the platform's in the app).
  static int randomVelocityOffset(RandomSource& random);
  // The unbiased mapping behind it: a random byte 1...255 to 0...16 (15 bytes
  // each); nothing for 0, which is drawn again.
  static std::optional<int> velocityOffsetFromByte(std::uint8_t byte);

 private:
  PlaybackState& state() const;
};

}  // namespace quorel
