#include "app/playback/background_audio.h"

#include "app/playback/playback_state.h"
#include "platform/store/local_defaults.h"

namespace quorel {

void BackgroundAudio::enterBackground() {
  PlaybackState& playback = playback_;
  if (app_.platform().localDefaults.boolForKey("appPlaysInBackground") &&
      playback.isSongPlaying()) {
    return;
  }
  app_.console().log("PAUSE AUDIO SESSION");
  // Only an engine that ran is started again on return: one the page never
  // started stays off.
  const bool wasRunning = playback.audioEngine.isRunning();
  playback.audioEngine.pause();
  if (wasRunning) engine_paused_in_background_ = true;
}

void BackgroundAudio::enterForeground() {
  if (!engine_paused_in_background_) return;
  // The graph is as it was: only the output starts again. A failure keeps the
  // flag, so the next return tries once more.
  if (auto error = playback_.audioEngine.start(); !error.ok()) {
    app_.console().log("[ERROR] Audio engine could not be re-initialized: " + error.error());
    return;
  }
  engine_paused_in_background_ = false;
  app_.console().log("[SUCCESS] Audio engine re-initialized");
}

}  // namespace quorel
