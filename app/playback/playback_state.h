#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/application.h"
#include "app/playback/song_activity.h"
#include "platform/audio/graph/audio_engine.h"
#include "platform/audio/graph/mixer_node.h"
#include "platform/audio/instruments/sfz/sfz_instrument.h"
#include "platform/audio/instruments/system_sampler.h"
#include "platform/audio/output/audio_backend.h"
#include "platform/core/notification_center.h"

namespace quorel {

// Posted when loadSounds has loaded an instrument into songSampler, with
// {"sound", "loaded"}, on the thread that loaded it; and when the loading
// window after it has passed and chords sound again, with {"sound"}, on the
// main queue. For the host's diagnostics (the start-up marks); the page hears
// of neither.
inline constexpr const char* kSoundsLoadedNotification = "quorel-sounds-loaded";
inline constexpr const char* kSoundsReadyNotification = "quorel-sounds-ready";

// The process-wide audio objects and flags of playback, shared with the
// sequencer. Made on first use through Application::state<PlaybackState>().
//
// The flags and levels are atomics because the bridge thread, the main queue,
// the route-change thread and the MIDI delivery thread all read them.
class PlaybackState {
 public:
  explicit PlaybackState(Application& app);
  ~PlaybackState();
  PlaybackState(const PlaybackState&) = delete;
  PlaybackState& operator=(const PlaybackState&) = delete;

  audio::AudioBackend& backend;

  // The graph. The engine is declared after the nodes so that it stops before
  // they go.
  audio::MixerNode masterMixer{1.0f};
  audio::MixerNode instrumentMixer{1.0f};
  audio::SfzInstrument songSampler;
  audio::SfzInstrument onscreenPianoSampler;
  audio::SystemSampler clickTrackInstrument{"click-track"};
  audio::AudioEngine audioEngine;

  // The app's clock: every note and level sent to the instruments carries its
  // due time on it.
  double now() const { return clock_.now(); }
  // A bridge call's "now", for what it sends at once: the engine places it at
  // the earliest frame it can safely take (see audio::DueTime). A task that
  // runs later (a strum's timer) stamps its plain due time instead.
  audio::DueTime liveNow() const { return audio::DueTime::live(clock_.now()); }

  std::atomic<bool> soundsLoading{false};
  std::atomic<bool> staggerChordNotes{false};
  std::atomic<bool> onscreenSamplesLoaded{false};
  std::atomic<bool> humanizeVelocity{true};

  // The levels last applied, after the mapping of the `volume` method. Before
  // the page sets one, each is the level its node plays at: the instrument
  // mixer and the click instrument are made at unity, and the engine's start
  // applies the master level. A route change applies them again, so it must
  // not change what the user hears.
  std::atomic<double> masterVolume{0.9};
  std::atomic<double> instrumentVolume{1.0};
  std::atomic<double> clickVolume{1.0};

  std::string currentSoundName() const;
  void setCurrentSoundName(std::string name);

  // False until the sequencer says otherwise.
  bool isSongPlaying() const;
  // The sequencer registers itself here; null for none. It must outlive its
  // registration.
  void setSongActivity(const SongActivity* activity);

  // Serialises rebuilds of the graph, which come from bridge calls and from the
  // thread that posts route changes. Never taken by the render thread.
  std::mutex engineMutex;
  // The route-change registration of initPlayer, guarded by engineMutex.
  std::optional<NotificationCenter::ObserverId> routeChangeObserver;

 private:
  const Clock& clock_;
  mutable std::mutex name_mutex_;
  std::string current_sound_name_ = "piano";
  std::atomic<const SongActivity*> song_activity_{nullptr};
};

}  // namespace quorel
