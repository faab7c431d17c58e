#pragma once

#include <atomic>

namespace quorel {

// Whether the screen may dim and lock while the app runs. The desktop app asks
// the session not to go idle; the browser host asks the page for a screen wake
// lock. Any thread may call it.
class IdleTimer {
 public:
  virtual ~IdleTimer() = default;
  virtual void setIdleTimerDisabled(bool disabled) = 0;
  virtual bool isIdleTimerDisabled() const = 0;
};

// Remembers the setting and keeps nothing awake (no screen to keep).
class NullIdleTimer final : public IdleTimer {
 public:
  void setIdleTimerDisabled(bool disabled) override { disabled_ = disabled; }
  bool isIdleTimerDisabled() const override { return disabled_; }

 private:
  std::atomic<bool> disabled_{false};
};

}  // namespace quorel
