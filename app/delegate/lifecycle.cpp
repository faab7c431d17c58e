/*
 * Queues every window report on the main queue, where it updates the stored focus and visibility
 * and settle() turns the difference from state_ into delegate callbacks. The queued steps capture
 * this, so the mapper must outlive them.
 */
#include "app/delegate/lifecycle.h"

namespace quorel {

LifecycleMapper::LifecycleMapper(AppDelegate& delegate, MainQueue& mainQueue, Trace trace)
    : delegate_(delegate), main_queue_(mainQueue), trace_(std::move(trace)) {}

void LifecycleMapper::post(std::function<void()> step) {
  main_queue_.async(std::move(step));
}

void LifecycleMapper::call(std::string_view name, void (AppDelegate::*callback)()) {
  // state_ changes only after the callback returns, so a callback that reads state() still sees
  // the state being left.
  if (trace_) trace_(name);
  (delegate_.*callback)();
}

void LifecycleMapper::launched(bool visible, bool focused) {
  post([this, visible, focused] {
    // A repeated launch report does nothing while the app runs.
    if (state_ != State::NotRunning) return;
    if (trace_) trace_("didFinishLaunchingWithOptions");
    delegate_.didFinishLaunchingWithOptions(std::nullopt);
    visible_ = visible;
    focused_ = focused;
    // settle() returns at once in NotRunning, so a starting state must be set first. A visible,
    // focused window starts as Inactive and settle() then makes it active; a hidden one stays in
    // Background without a further callback.
    state_ = visible ? State::Inactive : State::Background;
    settle();
  });
}

void LifecycleMapper::focusChanged(bool focused) {
  post([this, focused] {
    focused_ = focused;
    settle();
  });
}

void LifecycleMapper::visibilityChanged(bool visible) {
  post([this, visible] {
    visible_ = visible;
    settle();
  });
}

void LifecycleMapper::terminating() {
  post([this] {
    if (state_ == State::NotRunning) return;
    call("applicationWillTerminate", &AppDelegate::applicationWillTerminate);
    state_ = State::NotRunning;
  });
}

// Walks from the current state to the one the window's focus and visibility
// call for, one callback per step, so that no step is skipped (hiding an
// active window resigns active before it enters the background).
void LifecycleMapper::settle() {
  for (;;) {
    switch (state_) {
      case State::NotRunning:
        return;
      case State::Active:
        if (focused_ && visible_) return;
        call("applicationWillResignActive", &AppDelegate::applicationWillResignActive);
        state_ = State::Inactive;
        break;
      case State::Inactive:
        // Visibility is tested before focus: a window hidden while still focused goes from Active
        // to Inactive to Background, instead of bouncing back to Active forever.
        if (!visible_) {
          call("applicationDidEnterBackground", &AppDelegate::applicationDidEnterBackground);
          state_ = State::Background;
        } else if (focused_) {
          call("applicationDidBecomeActive", &AppDelegate::applicationDidBecomeActive);
          state_ = State::Active;
        } else {
          return;
        }
        break;
      case State::Background:
        if (!visible_) return;
        call("applicationWillEnterForeground", &AppDelegate::applicationWillEnterForeground);
        state_ = State::Inactive;
        break;
    }
  }
}

}  // namespace quorel
