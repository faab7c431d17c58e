/*
 * Passes rotation, shakes and keyboard changes on to the page as events. The page calls one init
 * method per group, which registers observers with the notification center; from then on each
 * notification runs a handler that tells the page. Rotation is filtered, so the page hears only of
 * a change from what it was last told. The keyboard's show and hide handlers also switch the web
 * view's text interaction on the main queue.
 */
#include "app/utilities/device_observer_state.h"
#include "app/utilities/quorel_utilities.h"
#include "platform/ui/device_events.h"

namespace quorel {

namespace {
DeviceObserverState& observerState(QuorelUtilities& plugin) {
  return plugin.app().state().deviceObservers();
}
}  // namespace

void QuorelUtilities::initDeviceOrientationObserver(const CallPtr& call) {
  log("initialize device rotation observer");
  // `exchange` returns the old flag while setting it, so only the first call registers. Later
  // calls are answered all the same, and each rotation still reaches the page once.
  if (!observerState(*this).orientationObserverAdded.exchange(true)) {
    app().notifications().addObserver(this, std::string(kDeviceOrientationDidChangeNotification),
                                      nullptr, [this](const Notification&) { deviceRotated(); });
  }
  call->resolve();
}

void QuorelUtilities::deviceRotated() {
  DeviceObserverState& state = observerState(*this);
  // The notification only says that something changed; the orientation itself is read from the
  // sensor here.
  switch (app().platform().orientationSensor.orientation()) {
    case DeviceOrientation::LandscapeLeft:
      log("Orientation: Landscape Left");
      state.currentOrientation = "left";
      break;
    case DeviceOrientation::LandscapeRight:
      log("Orientation: Landscape Right");
      state.currentOrientation = "right";
      break;
    case DeviceOrientation::Portrait:
    // A sensor that cannot tell counts as portrait, unlike the flat positions below, which keep
    // the last value.
    case DeviceOrientation::Unknown:
      log("Orientation: Portrait");
      state.currentOrientation = "portrait";
      break;
    case DeviceOrientation::PortraitUpsideDown:
    case DeviceOrientation::FaceUp:
    case DeviceOrientation::FaceDown:
      // The page's layout stays as it was: upside down and lying flat say
      // nothing about which way the user reads.
      break;
  }
  // Going from portrait to face up and back sends nothing, while portrait to landscape left sends
  // "left" once. Both strings start as "portrait", so a first reading of portrait is not sent
  // either.
  if (state.currentOrientation == state.reportedOrientation) return;
  notifyListeners("deviceOrientationDidChange", {{"orientation", state.currentOrientation}});
  state.reportedOrientation = state.currentOrientation;
}

void QuorelUtilities::initDeviceShakeObserver(const CallPtr& call) {
  if (!observerState(*this).shakeObserverAdded.exchange(true)) {
    app().notifications().addObserver(this, std::string(kUserShakedDeviceNotification), nullptr,
                                      [this](const Notification&) { userShakedDevice(); });
  }
  call->resolve();
}

void QuorelUtilities::userShakedDevice() {
  sendFlagEvent("userShakedDevice() called", "userShakedDevice");
}

void QuorelUtilities::initKeyboardObserver(const CallPtr& call) {
  if (!observerState(*this).keyboardObserverAdded.exchange(true)) {
    // All the keyboard observers share one flag, so they have to be registered together in this
    // block.
    NotificationCenter& center = app().notifications();
    center.addObserver(this, std::string(kKeyboardDidChangeFrameNotification), nullptr,
                       [this](const Notification&) { keyboardDidChangeFrameNotification(); });
    center.addObserver(
        this, std::string(kKeyboardWillShowNotification), nullptr,
        [this](const Notification& notification) { keyboardWillShowNotification(notification); });
    center.addObserver(this, std::string(kKeyboardDidShowNotification), nullptr,
                       [this](const Notification&) { keyboardDidShowNotification(); });
    center.addObserver(this, std::string(kKeyboardDidHideNotification), nullptr,
                       [this](const Notification&) { keyboardDidHideNotification(); });
    center.addObserver(this, std::string(kKeyboardWillHideNotification), nullptr,
                       [this](const Notification&) { keyboardWillHideNotification(); });
  }
  call->resolve();
}

void QuorelUtilities::keyboardWillShowNotification(const Notification& notification) {
  log("keyboardWillShowNotification");
  // Typing needs the web view's text interaction while the keyboard is up.
  app().mainQueue().async([this] { setWebViewTextInteraction(true); });
  // A frame that is missing or not a frame gives the integer 0, which the page
  // tells apart from a measured height.
  Json height = 0;
  // Each level is checked before the next is read: the info, the frame in it, then a numeric
  // height. A miss at any of them leaves 0, and the event is still sent.
  const Json& info = notification.userInfo;
  if (info.is_object()) {
    auto frame = info.find(kKeyboardFrameEndUserInfoKey);
    if (frame != info.end() && frame->is_object()) {
      auto h = frame->find("height");
      if (h != frame->end() && h->is_number()) height = h->get<double>();
    }
  }
  notifyListeners("keyboardWillShowNotification",
                  {{"keyboardWillShowNotification", true}, {"keyboardHeight", height}});
}

void QuorelUtilities::keyboardDidShowNotification() {
  sendFlagEvent("keyboardDidShowNotification", "keyboardDidShowNotification");
}

void QuorelUtilities::keyboardWillHideNotification() {
  // Undoes what the will-show handler switched on, as soon as the keyboard starts to hide. It goes
  // through the same queue as the switching on, since both act on the window.
  app().mainQueue().async([this] { setWebViewTextInteraction(false); });
  log("keyboardWillHideNotification");
  notifyListeners("keyboardWillHideNotification", {{"keyboardWillHideNotification", true}});
}

void QuorelUtilities::keyboardDidHideNotification() {
  sendFlagEvent("keyboardDidHideNotification", "keyboardDidHideNotification");
}

void QuorelUtilities::keyboardDidChangeFrameNotification() {
  sendFlagEvent("keyboardDidChangeFrameNotification", "keyboardDidChangeFrameNotification");
}

// The event's name is also the key of its one value, so a shake arrives as "userShakedDevice" with
// {"userShakedDevice": true}. The log text is separate and never reaches the page through this
// event.
void QuorelUtilities::sendFlagEvent(const std::string& logText, const std::string& eventName) {
  log(logText);
  notifyListeners(eventName, {{eventName, true}});
}

}  // namespace quorel
