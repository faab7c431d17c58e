/*
 * Declares the plugin through which the page loads and plays a song. Each bridge method answers
 * its call itself; the native methods are steps that they or the notification observers run.
 * `prepare` belongs before `play`, as it loads the song.
 */
#pragma once

#include <span>
#include <string>

#include "app/quorel_plugin.h"
#include "platform/core/notification_center.h"

namespace quorel {

class SequencerState;

// Song playback from a MIDI file with click track and animation requests.
class QuorelSequencer final : public QuorelPlugin, public bridge::PluginClass<QuorelSequencer> {
 public:
  static constexpr const char* kClassName = "QuorelSequencer";
  static std::span<const bridge::BridgeMethod<QuorelSequencer>> bridgeMethods();

  using QuorelPlugin::QuorelPlugin;

  // Bridge methods, in declaration order.
  void prepare(const CallPtr& call);
  void play(const CallPtr& call);
  void stop(const CallPtr& call);
  void setLooping(const CallPtr& call);
  void setTimeSignature(const CallPtr& call);
  void setTempo(const CallPtr& call);
  void getCurrentPosition(const CallPtr& call);
  void observeAnimationRequests(const CallPtr& call);
  void playClickSound(const CallPtr& call);

  // Native methods.
  void setTimeSignatureInSequencer(int numerator, int denominator);
  // Adds two tracks on each call, so the previous song's tracks must be deleted first, as
  // `prepare` does. `beats` counts quarter notes whatever the denominator.
  void createSequencerClickTrack(int beats, int numerator, int denominator);
  void stopSampler();
  void resetAnimationRequested();
  void requestAnimationWithNotification(const Notification& notification);

 private:
  SequencerState& state() const;
};

}  // namespace quorel
