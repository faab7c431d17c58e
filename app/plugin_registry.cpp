/*
 * Builds the bridge registrations for the app's plugins, each with a hook that hands a plugin
 * object its application.
 */
#include "app/plugin_registry.h"

#include "app/cookies/quorel_cookies.h"
#include "app/datasync/quorel_data_sync.h"
#include "app/draganddrop/quorel_drag_and_drop.h"
#include "app/playback/quorel_playback.h"
#include "app/sequencer/quorel_sequencer.h"
#include "app/utilities/quorel_utilities.h"

namespace quorel {
namespace {
template <class P>
bridge::PluginRegistration bound(Application& application) {
  // The hook holds `application` by reference, so the application must outlive the registrations
  // and whatever still calls their hooks.
  return bridge::registrationOf<P>([&application](P& plugin) { plugin.attach(application); });
}
}  // namespace

std::vector<bridge::PluginRegistration> quorelPlugins(Application& application) {
  return {
      bound<QuorelDataSync>(application),    bound<QuorelCookies>(application),
      bound<QuorelUtilities>(application),   bound<QuorelDragAndDrop>(application),
      bound<QuorelPlayback>(application),    bound<QuorelSequencer>(application),
  };
}

}  // namespace quorel
