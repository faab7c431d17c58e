#pragma once

#include <span>
#include <string>

#include "app/quorel_plugin.h"
#include "platform/core/notification_center.h"

namespace quorel {

// Platform queries, native panels, device observers and hotkeys.
class QuorelUtilities final : public QuorelPlugin, public bridge::PluginClass<QuorelUtilities> {
 public:
  static constexpr const char* kClassName = "QuorelUtilities";
  static std::span<const bridge::BridgeMethod<QuorelUtilities>> bridgeMethods();

  QuorelUtilities();
  QuorelUtilities(bridge::Bridge* bridge, std::string pluginId, std::string pluginName);

  // Bridge methods, in declaration order.
  void setInitialXcodeSettings(const CallPtr& call);
  void setAppAnalytics(const CallPtr& call);
  void trackEvent(const CallPtr& call);
  void initDeviceOrientationObserver(const CallPtr& call);
  void initDeviceShakeObserver(const CallPtr& call);
  void initKeyboardObserver(const CallPtr& call);
  void getSafeAreas(const CallPtr& call);
  void openNativeAppSettings(const CallPtr& call);
  void appIsRunningOnMacOs(const CallPtr& call);
  void initHotkeyListener(const CallPtr& call);
  void displaySavePanel(const CallPtr& call);
  void getMacOsVersion(const CallPtr& call);

  // Platform queries and panels: what only the platform calls, and the web
  // view's text interaction, switched on the main queue.
  void handleLongpressGesture();
  void setWebViewTextInteraction(bool enabled);

  // Set when the page asked for hotkey events; cleared whenever the plugin is made.
  bool hotkeyListenerAdded = false;

  // ---- Device observers and hotkeys: the handlers of the notifications the
  // page subscribed to, on the posting (main) thread.
  void deviceRotated();
  void userShakedDevice();
  void keyboardWillShowNotification(const Notification& notification);
  void keyboardDidShowNotification();
  void keyboardWillHideNotification();
  void keyboardDidHideNotification();
  void keyboardDidChangeFrameNotification();
  void hotkeyNotifierWithNotification(const Notification& notification);
  // Logs `logText`, then sends `eventName` with {eventName: true}.
  void sendFlagEvent(const std::string& logText, const std::string& eventName);
};

}  // namespace quorel
