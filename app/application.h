#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/ui/window.h"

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

  // The host's window, or one that shows nothing while the host has none (the
  // command-line tool, or before a host attaches its own). Any thread may ask;
  // use what it gives only on the main queue, where the host also takes it
  // away.
  Window& window() const { return *window_.load(std::memory_order_acquire); }
  // Null puts the window that shows nothing back.
  void setWindow(Window* window) {
    window_.store(window ? window : &no_window_, std::memory_order_release);
  }

  // The process-wide state of one subsystem (a PlaybackState, a DataSyncState...),
  // made on first use from this application and kept until the application goes.
  // S is constructible from Application&. Thread-safe.
  template <class S>
  S& state() {
    std::lock_guard lock(states_mutex_);
    for (auto& [type, object] : states_) {
      if (type == std::type_index(typeid(S))) return *static_cast<S*>(object.get());
    }
    auto object = std::make_shared<S>(*this);
    S& ref = *object;
    states_.emplace_back(std::type_index(typeid(S)), std::move(object));
    return ref;
  }

  ~Application() {
    // Later states may refer to earlier ones: drop them newest first.
    while (!states_.empty()) states_.pop_back();
  }

 private:
  Platform platform_;
  Window no_window_;
  std::atomic<Window*> window_{&no_window_};
  std::recursive_mutex states_mutex_;  // a state's constructor may ask for another state
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
};

}  // namespace quorel
