#include <functional>
#include <memory>
#include <string>

#include "host/common/services.h"
#include "platform/appevents/local_app_events.h"
#include "platform/appevents/sqlite_app_events_store.h"
#include "platform/consent/prompted_tracking_authorization.h"

namespace quorel::host {

// The tracking request asks through whatever prompt the host put in the
// services before this runs (none: nobody can be asked) and keeps the answer
// in the configuration directory. The app events keep their settings and
// outbox in the data directory; both start from the configuration below until
// something sets them.
void installConsentServices(ServiceContext& context) {
  Services& services = context.services;
  // A known answer completes on the main queue, as the prompts' answers do:
  // the activation that the completion queues there then runs after the
  // settings are applied, whichever way the answer came.
  MainQueue& mainQueue = context.mainQueue;
  services.trackingAuthorization = std::make_shared<PromptedTrackingAuthorization>(
      services.trackingPrompt, trackingAnswerFile(context.paths.config),
      [&mainQueue](std::function<void()> completion) { mainQueue.async(std::move(completion)); });
  try {
    services.appEvents = std::make_shared<LocalAppEvents>(
        openSqliteAppEventsStore(appEventsFile(context.paths.data)), AppEventsConfiguration{});
  } catch (const std::exception& e) {
    context.console.log(std::string("app events outbox unavailable, kept in memory only: ") +
                        e.what());
  }
}

}  // namespace quorel::host
