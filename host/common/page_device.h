#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "platform/bridge/json.h"
#include "platform/bridge/runtime.h"
#include "platform/core/main_queue.h"
#include "platform/core/notification_center.h"
#include "platform/ui/device_events.h"

namespace quorel::host {

// What the page knows about the device and tells the native side: in a
// browser the page is the only one who sees the device's orientation, its
// motion and the on-screen keyboard (as its visual viewport shrinks); in the
// desktop window it says whether a text field has the focus, so that the
// window leaves the editing keys to the field. Reports arrive as runtime calls
// on the call thread; the notifications they cause are posted on the main
// queue, where the device's own would be.
//
// Runtime calls:
//   "reportDevice" {"orientation"?: "portrait" | "portraitUpsideDown" |
//     "landscapeLeft" | "landscapeRight" | "faceUp" | "faceDown" | "unknown",
//     "shake"?: true, "keyboardHeight"?: points (0: hidden),
//     "textFocus"?: Boolean} -> {"accepted": Boolean}; nothing of a report
//     with a field out of range is taken.
//   "menuCommands" -> {"commands": [{"command", "title", "menu", "key"?,
//     "shift"?, "textEditing"?}]}: every entry of the app's menus, for the page's client to
//     match keys against.
//   "menuCommand" {"command"} -> {"accepted": Boolean}: the page chose an
//     entry (by its key equivalent); posted as the menu would post it.
class PageDevice final : public OrientationSensor {
 public:
  PageDevice(MainQueue& mainQueue, NotificationCenter& notifications);

  void start(std::function<void()> changed) override;
  DeviceOrientation orientation() const override { return orientation_.load(); }

  // Whether a text field of the page has the focus: any thread.
  bool textFocused() const { return text_focus_.load(); }

  // The runtime calls below, for the runtime service.
  bridge::RuntimeMethods runtimeMethods();

  // The runtime calls' bodies (call thread).
  bridge::Json reportDevice(const bridge::Json& options);
  bridge::Json menuCommands() const;
  bridge::Json menuCommand(const bridge::Json& options);

  // The most a keyboard report may say, in points: no screen is taller.
  static constexpr double kMaxKeyboardHeight = 100000;

 private:
  void keyboardHeight(double height);  // main queue

  MainQueue& main_queue_;
  NotificationCenter& notifications_;
  std::atomic<DeviceOrientation> orientation_{DeviceOrientation::Unknown};
  std::atomic<bool> text_focus_{false};
  std::mutex mutex_;
  std::function<void()> changed_;  // guarded by mutex_
  // Main queue only.
  bool keyboard_shown_ = false;
  double keyboard_height_ = 0;
};

}  // namespace quorel::host
