#pragma once

#include <optional>
#include <string>

#include "platform/core/outcome.h"

namespace quorel::audio {

// Posted through the notification center when the output goes away or changes
// (a device unplugged, the sound server gone); observers rebuild the graph.
inline constexpr const char* kRouteChangeNotification = "AVAudioSessionRouteChangeNotification";

enum class SessionCategory { Playback };
enum class SessionMode { Default };
struct SessionOptions {
  bool mixWithOthers = false;
};

// How the app's sound shares the machine with other programs.
class AudioSession {
 public:
  virtual ~AudioSession() = default;
  // Each answers the reason when it fails.
  virtual Outcome setCategory(SessionCategory category, SessionMode mode,
                              SessionOptions options) = 0;
  virtual Outcome setActive(bool active) = 0;
};

// On a desktop the sound server mixes every client with the others and there is
// nothing to negotiate: the session keeps what it is told and always succeeds.
class DesktopAudioSession final : public AudioSession {
 public:
  Outcome setCategory(SessionCategory category, SessionMode mode, SessionOptions options) override {
    category_ = category;
    mode_ = mode;
    options_ = options;
    return Outcome::done();
  }
  Outcome setActive(bool active) override {
    active_ = active;
    return Outcome::done();
  }

  SessionCategory category() const { return category_; }
  SessionMode mode() const { return mode_; }
  SessionOptions options() const { return options_; }
  bool isActive() const { return active_; }

 private:
  SessionCategory category_ = SessionCategory::Playback;
  SessionMode mode_ = SessionMode::Default;
  SessionOptions options_;
  bool active_ = false;
};

}  // namespace quorel::audio
