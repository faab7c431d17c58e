#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "app/app_state.h"
#include "platform/platform.h"
#include "platform/ui/window.h"

namespace quorel {

// Owns the platform and the state of every subsystem. Production makes exactly
// one; each test makes its own, so nothing leaks from one test into the next.
class Application {
 public:
  explicit Application(Platform platform);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  Platform& platform() { return platform_; }
  Console& console() { return platform_.console; }
  MainQueue& mainQueue() { return platform_.mainQueue; }
  NotificationCenter& notifications() { return platform_.notifications; }
  const Paths& paths() const { return platform_.paths; }

  // The host's window, or one that shows nothing while the host has none (the
  // command-line tool, or before a host attaches its own). Any thread may ask;
  // use what it gives only on the main queue, where the host also takes it
  // away.
  Window& window() const { return *window_.load(std::memory_order_acquire); }
  // Null puts the window that shows nothing back.
  void setWindow(Window* window) {
    window_.store(window ? window : &no_window_, std::memory_order_release);
  }

  // Every subsystem's state. The composition root sets it once, right after
  // making the application and before any plugin or host part asks for it.
  AppState& state() { return *state_; }
  void setState(std::unique_ptr<AppState> state);

 private:
  Platform platform_;
  Window no_window_;
  std::atomic<Window*> window_{&no_window_};
  // Last, so that it goes first: it refers to the platform and the window.
  std::unique_ptr<AppState> state_;
};

}  // namespace quorel
