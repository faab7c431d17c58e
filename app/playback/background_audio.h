#pragma once

#include "app/application.h"

namespace quorel {

class PlaybackState;

// What the application delegate runs when the app goes to the background and
// comes back: the engine pauses in the background unless background play is
// allowed ("appPlaysInBackground") and a song is playing, and starts again on
// return. Both run on the main queue, one at a time.
class BackgroundAudio {
 public:
  BackgroundAudio(Application& app, PlaybackState& playback) : app_(app), playback_(playback) {}

  void enterBackground();
  void enterForeground();

  // The background handling paused the engine and the foreground handling has
  // not started it again. Main queue only.
  bool enginePausedInBackground() const { return engine_paused_in_background_; }

 private:
  Application& app_;
  PlaybackState& playback_;
  bool engine_paused_in_background_ = false;
};

}  // namespace quorel
