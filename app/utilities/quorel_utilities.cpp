#include "app/utilities/quorel_utilities.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/ui/window.h"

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

namespace {

// A press held this long, moving less than this far, is the page's long press:
// the web view's own menu and selection never see it.
constexpr double kLongPressSeconds = 0.45;
constexpr double kLongPressMovementPoints = 100.0;

// Whole points go out as integers, so a window that keeps clear of nothing
// answers four zeros; fractions go out unchanged.
Json points(double value) {
  const bool whole = std::abs(value) < 1e15 && value == std::floor(value);
  return whole ? Json(static_cast<std::int64_t>(value)) : Json(value);
}

}  // namespace

void QuorelUtilities::setInitialXcodeSettings(const CallPtr& call) {
  log("[QUOREL] setInitialXcodeSettings()");
  LongPressRecognizer recognizer;
  recognizer.minimumPressDuration = kLongPressSeconds;
  recognizer.allowableMovement = kLongPressMovementPoints;
  recognizer.action = [this] { handleLongpressGesture(); };
  // Each call adds one more recognizer; the window keeps them all.
  app().mainQueue().async([this, recognizer = std::move(recognizer)]() mutable {
    app().window().addLongPressRecognizer(std::move(recognizer));
    setWebViewTextInteraction(false);
  });
  log("[QUOREL] setInitialXcodeSettings() resolved");
  call->resolve(Json::object());
}

void QuorelUtilities::handleLongpressGesture() {
  log("[QUOREL] Suppress longpress gesture");
}

void QuorelUtilities::setWebViewTextInteraction(bool enabled) {
  app().window().setTextInteractionEnabled(enabled);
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
  app().mainQueue().async([this, call] {
    const EdgeInsets insets = app().window().safeAreaInsets();
    call->resolve({{"top", points(insets.top)},
                   {"right", points(insets.right)},
                   {"left", points(insets.left)},
                   {"bottom", points(insets.bottom)}});
  });
}

void QuorelUtilities::openNativeAppSettings(const CallPtr& call) {
  app().mainQueue().async([this] {
    if (!app().window().openSystemSettings()) {
      log("openNativeAppSettings: no settings to open on this desktop");
    }
  });
  call->resolve(Json::object());
}

void QuorelUtilities::appIsRunningOnMacOs(const CallPtr& call) {
  log("Running on iOS");
  call->resolve({{"isMacOs", false}});
}

void QuorelUtilities::displaySavePanel(const CallPtr& call) {
  // Answered first: nothing the panel does reaches the page.
  call->resolve(Json::object());
  const auto name = call->getString("name");
  if (!name) {
    log("displaySavePanel: \"name\" must be a text; no panel shown");
    return;
  }
  if (!isPlainFileName(*name)) {
    log("displaySavePanel: \"name\" must be a plain file name; no panel shown");
    return;
  }
  // A link that leads out of the caches directory is no file of the page's.
  std::optional<std::filesystem::path> file = fileInDirectory(app().paths().caches, *name);
  if (!file) {
    log("FILE IS NOT AVAILABLE");
    return;
  }
  app().mainQueue().async([this, file = std::move(*file)] {
    app().window().presentExportPanel(file);
  });
}

void QuorelUtilities::getMacOsVersion(const CallPtr& call) {
  call->resolve({{"version", false}});
}

}  // namespace quorel
