#include "app/utilities/quorel_utilities.h"

namespace quorel {

std::span<const bridge::BridgeMethod<QuorelUtilities>> QuorelUtilities::bridgeMethods() {
  static constexpr bridge::BridgeMethod<QuorelUtilities> kMethods[] = {
      {"setInitialXcodeSettings", &QuorelUtilities::setInitialXcodeSettings},
      {"setAppAnalytics", &QuorelUtilities::setAppAnalytics},
      {"trackEvent", &QuorelUtilities::trackEvent},
      {"initDeviceOrientationObserver", &QuorelUtilities::initDeviceOrientationObserver},
      {"initDeviceShakeObserver", &QuorelUtilities::initDeviceShakeObserver},
      {"initKeyboardObserver", &QuorelUtilities::initKeyboardObserver},
      {"getSafeAreas", &QuorelUtilities::getSafeAreas},
      {"openNativeAppSettings", &QuorelUtilities::openNativeAppSettings},
      {"appIsRunningOnMacOs", &QuorelUtilities::appIsRunningOnMacOs},
      {"initHotkeyListener", &QuorelUtilities::initHotkeyListener},
      {"displaySavePanel", &QuorelUtilities::displaySavePanel},
      {"getMacOsVersion", &QuorelUtilities::getMacOsVersion},
  };
  return kMethods;
}

QuorelUtilities::QuorelUtilities() : QuorelPlugin() {
  hotkeyListenerAdded = false;
}

QuorelUtilities::QuorelUtilities(bridge::Bridge* bridge, std::string pluginId,
                                 std::string pluginName)
    : QuorelPlugin(bridge, std::move(pluginId), std::move(pluginName)) {
  hotkeyListenerAdded = false;
}

void QuorelUtilities::setInitialXcodeSettings(const CallPtr& call) {
  call->failNotImplemented();
}
// Retired: the page may still call them, and nothing is reported anywhere.
void QuorelUtilities::setAppAnalytics(const CallPtr& call) {
  log("[WARNING] setAppAnalytics still called");
  call->resolve();
}

void QuorelUtilities::trackEvent(const CallPtr& call) {
  log("[WARNING] trackEvent still called");
  call->resolve();
}

void QuorelUtilities::getSafeAreas(const CallPtr& call) {
  call->failNotImplemented();
}
void QuorelUtilities::openNativeAppSettings(const CallPtr& call) {
  call->failNotImplemented();
}
void QuorelUtilities::appIsRunningOnMacOs(const CallPtr& call) {
  call->failNotImplemented();
}
void QuorelUtilities::displaySavePanel(const CallPtr& call) {
  call->failNotImplemented();
}
void QuorelUtilities::getMacOsVersion(const CallPtr& call) {
  call->failNotImplemented();
}

}  // namespace quorel
