#pragma once

#include "platform/platform.h"

namespace quorel {

// Owns the process-wide state of every subsystem. Production makes exactly one;
// each test makes its own, so nothing leaks from one test into the next.
class Application {
 public:
  explicit Application(Platform platform) : platform_(std::move(platform)) {}
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  Platform& platform() { return platform_; }
  Console& console() { return platform_.console; }
  MainQueue& mainQueue() { return platform_.mainQueue; }
  NotificationCenter& notifications() { return platform_.notifications; }
  const Paths& paths() const { return platform_.paths; }

 private:
  Platform platform_;
};

}  // namespace quorel
