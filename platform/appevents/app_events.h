#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/bridge/app_delegate_proxy.h"

namespace quorel {

// One app event as it would have been reported: what happened, when (UTC, ISO
// 8601 to the millisecond) and the two settings in force at that moment.
struct AppEvent {
  std::int64_t sequence = 0;  // grows by one per event; the outbox's order
  std::string name;           // "launch" or "activateApp"
  std::string time;
  bool advertiserIDCollectionEnabled = false;
  bool autoLogAppEventsEnabled = false;
  LaunchOptions launchOptions;  // only for "launch"
};

// Where the two settings start before anything has set them. Both start off:
// until the user has answered the consent question, nothing is recorded as
// consented to.
struct AppEventsConfiguration {
  bool advertiserIDCollectionEnabled = false;
  bool autoLogAppEventsEnabled = false;
};

// The app-events reporting the app drives: two settings, the app's
// activation and the launch hook. Nothing leaves the machine: every event goes
// to a local outbox that the user can read (`quorel events`). Any thread may
// call; each call is whole.
class AppEvents {
 public:
  virtual ~AppEvents() = default;

  virtual bool isAdvertiserIDCollectionEnabled() const = 0;
  virtual void setAdvertiserIDCollectionEnabled(bool enabled) = 0;
  virtual bool isAutoLogAppEventsEnabled() const = 0;
  virtual void setAutoLogAppEventsEnabled(bool enabled) = 0;

  // Records the app-activation event.
  virtual void activateApp() = 0;
  // The start-up: once per launch, from the launch handler.
  virtual void applicationDidFinishLaunching(const std::optional<LaunchOptions>& options) = 0;

  // The outbox, oldest first.
  virtual std::vector<AppEvent> outbox() const = 0;
};

}  // namespace quorel
