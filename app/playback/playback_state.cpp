/*
 * Builds the shared audio objects on the platform's backend and passes the sound name and song
 * activity between threads, the name by copy under a mutex and the activity as an atomic pointer.
 */
#include "app/playback/playback_state.h"

namespace quorel {

namespace {
// The sink keeps a reference to the console, so the application must outlive the samplers.
LogLine consoleSink(Application& app) {
  return [&console = app.console()](std::string_view line) { console.log(line); };
}

}  // namespace

PlaybackState::PlaybackState(Application& app)
    : backend(app.platform().audio),
      songSampler(consoleSink(app)),
      onscreenPianoSampler(consoleSink(app)),
      audioEngine(backend.output(), app.platform().clock, backend.format(),
                  backend.latencyMargin()),
      clock_(app.platform().clock) {}

PlaybackState::~PlaybackState() {
  audioEngine.stop();
}

std::string PlaybackState::currentSoundName() const {
  std::lock_guard lock(name_mutex_);
  return current_sound_name_;
}

void PlaybackState::setCurrentSoundName(std::string name) {
  std::lock_guard lock(name_mutex_);
  current_sound_name_ = std::move(name);
}

bool PlaybackState::isSongPlaying() const {
  // Loaded once, so the null test and the call see the same pointer.
  const SongActivity* activity = song_activity_.load(std::memory_order_acquire);
  return activity && activity->isSongPlaying();
}

void PlaybackState::setSongActivity(const SongActivity* activity) {
  song_activity_.store(activity, std::memory_order_release);
}

}  // namespace quorel
