#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/bridge/app_delegate_proxy.h"
#include "platform/store/cloud_store.h"

namespace quorel {

// The application's delegate: the host calls it on each change of the
// application state and with each URL the platform hands over. It is thin on
// purpose: launch work, background audio handling and synchronising the cloud
// store are the only things it starts.
class AppDelegate {
 public:
  // Work of other subsystems that the delegate runs at its moments; empty
  // until those subsystems provide it.
  struct Hooks {
    std::function<void(const std::optional<LaunchOptions>&)> startUp;
    std::function<void()> enterBackground;
    std::function<void()> enterForeground;
  };

  AppDelegate(CloudStore& cloudStore, ApplicationDelegateProxy& proxy, Hooks hooks = {});

  // The default cloud key-value store, fixed when the delegate is made.
  CloudStore& keyValStore_cloud;

  bool didFinishLaunchingWithOptions(const std::optional<LaunchOptions>& launchOptions);
  void applicationWillResignActive();
  void applicationDidEnterBackground();
  void applicationWillEnterForeground();
  void applicationDidBecomeActive();
  void applicationWillTerminate();
  bool openUrl(const std::string& url, const LaunchOptions& options);
  bool continueUserActivity(const UserActivity& activity, RestorationHandler restorationHandler);

 private:
  ApplicationDelegateProxy& proxy_;
  Hooks hooks_;
};

}  // namespace quorel
