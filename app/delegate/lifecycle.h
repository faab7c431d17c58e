#pragma once

#include <functional>
#include <string_view>

#include "app/delegate/app_delegate.h"
#include "platform/core/main_queue.h"

namespace quorel {

// Turns what a host can observe of its window (focus, shown or hidden) into the
// application-state callbacks of the delegate, in the order a phone's
// application would make them: losing the focus resigns active, hiding also
// enters the background, showing enters the foreground, and regaining the
// focus becomes active again. The callbacks run on the main queue, whatever
// thread reports the change.
class LifecycleMapper {
 public:
  enum class State { NotRunning, Active, Inactive, Background };
  // Told the name of each callback as it runs (self-tests, diagnostics).
  using Trace = std::function<void(std::string_view callback)>;

  LifecycleMapper(AppDelegate& delegate, MainQueue& mainQueue, Trace trace = {});

  // The window is up: the launch callback, then active if it has the focus.
  void launched(bool visible, bool focused);
  void focusChanged(bool focused);
  void visibilityChanged(bool visible);
  void terminating();

  // Only read on the main queue.
  State state() const { return state_; }

 private:
  void post(std::function<void()> step);
  void settle();
  void call(std::string_view name, void (AppDelegate::*callback)());

  AppDelegate& delegate_;
  MainQueue& main_queue_;
  Trace trace_;
  State state_ = State::NotRunning;
  bool focused_ = false;
  bool visible_ = false;
};

}  // namespace quorel
