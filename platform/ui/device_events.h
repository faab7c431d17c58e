#pragma once

#include <functional>

namespace quorel {

// What the machine says about the device: its orientation (from an
// accelerometer, or the window's shape where there is none), shakes, and the
// on-screen keyboard. Hosts post these notifications on the main thread; the
// utilities plugin forwards them to the page once the page asks for them.

// UIKit's device orientations, with UIKit's values.
enum class DeviceOrientation : int {
  Unknown = 0,
  Portrait = 1,
  PortraitUpsideDown = 2,
  LandscapeLeft = 3,
  LandscapeRight = 4,
  FaceUp = 5,
  FaceDown = 6,
};

// Posted with no user info after the orientation that OrientationSensor gives
// has changed.
inline constexpr const char* kDeviceOrientationDidChangeNotification =
    "UIDeviceOrientationDidChangeNotification";
// Posted with no user info when the user shook the device.
inline constexpr const char* kUserShakedDeviceNotification = "CAPUserShakedDevice";

// The on-screen keyboard. The will-show notification carries the keyboard's
// end frame under kKeyboardFrameEndUserInfoKey as {"x", "y", "width",
// "height"} in points.
inline constexpr const char* kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* kKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline constexpr const char* kKeyboardDidChangeFrameNotification =
    "UIKeyboardDidChangeFrameNotification";
inline constexpr const char* kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";

// Where the device's orientation comes from. The host starts it once on the
// main thread with the function to call there after each change; until the
// first reading the orientation is Unknown. orientation() may be read from any
// thread.
class OrientationSensor {
 public:
  virtual ~OrientationSensor() = default;
  virtual void start(std::function<void()> changed) = 0;
  virtual DeviceOrientation orientation() const = 0;
};

// A machine with nothing to say about its orientation.
class NullOrientationSensor final : public OrientationSensor {
 public:
  void start(std::function<void()>) override {}
  DeviceOrientation orientation() const override { return DeviceOrientation::Unknown; }
};

}  // namespace quorel
