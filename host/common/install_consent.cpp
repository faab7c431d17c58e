#include <functional>
#include <memory>
#include <string>

#include "host/common/service_installers.h"
#include "platform/appevents/local_app_events.h"
#include "platform/appevents/retrying_app_events_store.h"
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
  // An outbox that cannot be opened keeps its events in memory until it opens,
  // as the stores do.
  auto outbox = std::make_unique<RetryingAppEventsStore>(
      [file = appEventsFile(context.paths.data)] { return openSqliteAppEventsStore(file); },
      context.mainQueue, watchStore(context, "app events outbox"));
  context.stores.add("appEvents", outbox->availability());
  services.appEvents =
      std::make_shared<LocalAppEvents>(std::move(outbox), AppEventsConfiguration{});
}

}  // namespace quorel::host
