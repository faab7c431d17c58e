#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/store/cloud_store.h"

namespace quorel {

// The host's main window as the delegate sees it: only held, never made or
// driven by the delegate.
class Window {
 public:
  virtual ~Window() = default;
};

// What the platform hands over with a URL or a user activity: string-keyed
// values.
using LaunchOptions = std::map<std::string, std::string>;

// A user activity handed over for continuation (a hand-off from another
// device). No desktop source delivers one yet; the forwarding is in place.
struct UserActivity {
  std::string activityType;
  std::map<std::string, std::string> userInfo;
};

// Called with the objects to restore, or with none.
using RestorationHandler = std::function<void(std::optional<std::vector<std::string>>)>;

// The bridge runtime's application-delegate proxy: URLs and user activities go
// to it unchanged, and its answer is the delegate's.
class ApplicationDelegateProxy {
 public:
  virtual ~ApplicationDelegateProxy() = default;
  virtual bool openUrl(const std::string& url, const LaunchOptions& options) = 0;
  virtual bool continueUserActivity(const UserActivity& activity,
                                    RestorationHandler restorationHandler) = 0;
};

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

  // Assigned by the host once the window exists; the delegate never makes one.
  Window* window = nullptr;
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
