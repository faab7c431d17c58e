#pragma once

#include <optional>
#include <string>

#include "app/delegate/app_delegate.h"
#include "platform/bridge/runtime.h"

namespace quorel::host {

// The runtime's application-delegate proxy: it takes a URL that the app can
// open (a "quorel:" link, or a local file) and hands it to the page as the
// runtime event "appUrlOpen" {"url"}; a user activity becomes
// "appUserActivity" {"activityType", "userInfo"}. Anything else is declined.
class RuntimeDelegateProxy final : public ApplicationDelegateProxy {
 public:
  explicit RuntimeDelegateProxy(bridge::BridgeRuntime& runtime) : runtime_(runtime) {}

  bool openUrl(const std::string& url, const LaunchOptions& options) override;
  bool continueUserActivity(const UserActivity& activity,
                            RestorationHandler restorationHandler) override;

 private:
  bridge::BridgeRuntime& runtime_;
};

// A command-line argument as the URL to open: "quorel:" and "file://" URLs as
// they are, an existing regular file as its absolute file: URL, anything else
// nothing.
std::optional<std::string> urlFromArgument(const std::string& argument);

}  // namespace quorel::host
