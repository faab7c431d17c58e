#pragma once

#include "platform/bridge/app_delegate_proxy.h"
#include "platform/bridge/runtime.h"

namespace quorel::bridge {

// The runtime's proxy: a URL that the app can open (a "quorel:" link, or a
// local file) goes to the page as the runtime event "appUrlOpen" {"url"}; a
// user activity becomes "appUserActivity" {"activityType", "userInfo"}.
// Anything else is declined.
class RuntimeDelegateProxy final : public ApplicationDelegateProxy {
 public:
  explicit RuntimeDelegateProxy(BridgeRuntime& runtime) : runtime_(runtime) {}

  bool openUrl(const std::string& url, const LaunchOptions& options) override;
  bool continueUserActivity(const UserActivity& activity,
                            RestorationHandler restorationHandler) override;

 private:
  BridgeRuntime& runtime_;
};

}  // namespace quorel::bridge
