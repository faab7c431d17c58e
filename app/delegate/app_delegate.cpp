#include "app/delegate/app_delegate.h"

namespace quorel {

AppDelegate::AppDelegate(CloudStore& cloudStore, ApplicationDelegateProxy& proxy, Hooks hooks)
    : keyValStore_cloud(cloudStore), proxy_(proxy), hooks_(std::move(hooks)) {}

bool AppDelegate::didFinishLaunchingWithOptions(const std::optional<LaunchOptions>& launchOptions) {
  if (hooks_.startUp) hooks_.startUp(launchOptions);
  return true;
}

// Audio keeps running while another window has the focus.
void AppDelegate::applicationWillResignActive() {}

void AppDelegate::applicationDidEnterBackground() {
  if (hooks_.enterBackground) hooks_.enterBackground();
}

void AppDelegate::applicationWillEnterForeground() {
  if (hooks_.enterForeground) hooks_.enterForeground();
}

// The answer of the request does not matter: the store retries on its own.
void AppDelegate::applicationDidBecomeActive() {
  keyValStore_cloud.synchronize();
}

// Nothing is saved or stopped on the way out: every store commits as it goes.
void AppDelegate::applicationWillTerminate() {}

bool AppDelegate::openUrl(const std::string& url, const LaunchOptions& options) {
  return proxy_.openUrl(url, options);
}

bool AppDelegate::continueUserActivity(const UserActivity& activity,
                                       RestorationHandler restorationHandler) {
  return proxy_.continueUserActivity(activity,
                                     [handler = std::move(restorationHandler)](
                                         std::optional<std::vector<std::string>> restorable) {
                                       if (handler) handler(std::move(restorable));
                                     });
}

}  // namespace quorel
