#include "app/delegate/delegate_hooks.h"

#include "app/playback/background_audio.h"

namespace quorel {

AppDelegate::Hooks delegateHooks(Application& app) {
  AppDelegate::Hooks hooks;
  hooks.enterBackground = [&app] { app.state<BackgroundAudio>().enterBackground(); };
  hooks.enterForeground = [&app] { app.state<BackgroundAudio>().enterForeground(); };
  return hooks;
}

}  // namespace quorel
