/*
 * Passes URLs and user activities from the host to the page as runtime events. The return value
 * says whether the input was accepted, not whether a page received it: with no event transport
 * set, notifyListeners drops the event.
 */
#include "platform/bridge/runtime_delegate_proxy.h"

#include <filesystem>

#include "platform/core/file_uri.h"

namespace quorel::bridge {
namespace {

bool startsWith(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool RuntimeDelegateProxy::openUrl(const std::string& url, const LaunchOptions& options) {
  bool openable = startsWith(url, "quorel:");
  if (startsWith(url, "file://")) {
    std::error_code ec;
    const auto path = localPathOfFileUri(url);
    // The error_code overload makes a missing or unreadable path count as not openable instead of
    // throwing. A directory is declined as well.
    openable = path && std::filesystem::is_regular_file(*path, ec);
  }
  if (!openable) return false;
  Json data{{"url", url}};
  if (!options.empty()) data["options"] = options;
  runtime_.notifyListeners(kRuntimePlugin, "appUrlOpen", data);
  return true;
}

bool RuntimeDelegateProxy::continueUserActivity(const UserActivity& activity,
                                                RestorationHandler restorationHandler) {
  runtime_.notifyListeners(
      kRuntimePlugin, "appUserActivity",
      {{"activityType", activity.activityType}, {"userInfo", activity.userInfo}});
  // The page restores its own state; there are no native objects to hand back.
  if (restorationHandler) restorationHandler(std::nullopt);
  return true;
}

}  // namespace quorel::bridge
