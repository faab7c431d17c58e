/*
 * Bundles the app's launch and background work into closures that the delegate can call. Each
 * closure holds the Application by reference, so the Application must outlive the hooks, and
 * background audio is looked up through app.state() at each call rather than when the hooks are
 * built.
 */
#include "app/delegate/delegate_hooks.h"

#include <string>

#include "app/playback/background_audio.h"
#include "platform/appevents/app_events.h"
#include "platform/core/console.h"
#include "platform/ui/idle_timer.h"

namespace quorel {
namespace {

// The screen stays on while the app runs: a song may play for minutes without
// a touch.
void startUp(Application& app, const std::optional<LaunchOptions>& launchOptions) {
  Platform& platform = app.platform();
  platform.idleTimer.setIdleTimerDisabled(true);
  platform.appEvents.applicationDidFinishLaunching(launchOptions);
  // Both flags are read after applicationDidFinishLaunching, so the log shows what holds once the
  // launch options were handled.
  app.console().log(std::string("Facebook in AppDelegate Auto-Events is:  ") +
                    logWord(platform.appEvents.isAutoLogAppEventsEnabled()));
  app.console().log(std::string("Facebook in AppDelegate Ad-ID collection is:  ") +
                    logWord(platform.appEvents.isAdvertiserIDCollectionEnabled()));
}

}  // namespace

AppDelegate::Hooks delegateHooks(Application& app) {
  AppDelegate::Hooks hooks;
  hooks.startUp = [&app](const std::optional<LaunchOptions>& options) { startUp(app, options); };
  hooks.enterBackground = [&app] { app.state().backgroundAudio().enterBackground(); };
  hooks.enterForeground = [&app] { app.state().backgroundAudio().enterForeground(); };
  return hooks;
}

}  // namespace quorel
