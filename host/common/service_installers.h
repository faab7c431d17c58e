#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/common/host_options.h"
#include "host/common/notices.h"
#include "host/common/store_report.h"
#include "platform/core/console.h"
#include "platform/core/main_queue.h"
#include "platform/core/notification_center.h"
#include "platform/core/paths.h"
#include "platform/services.h"

namespace quorel::host {

enum class TimeMode {
  Virtual,   // one thread, a virtual clock, a manual main queue: deterministic
  Realtime,  // the steady clock, a main-queue thread and a bridge call thread
};

// What an installer gets to make services for an instance: the command line,
// the time mode, the instance's paths, console and notification center, the
// set to fill, the main queue and the clock. Whatever is still empty after every
// installer has run gets its null stand-in.
struct ServiceContext {
  const HostOptions& options;
  TimeMode mode;
  const Paths& paths;
  NotificationCenter& notifications;
  Console& console;
  Services& services;
  // What the user should hear of from the page (a damaged store kept aside, a
  // store that cannot be opened): `describe` reports it, also when it arises
  // later in the run.
  Notices& notices;
  // Whether each store is open, for `describe`.
  StoreReport& stores;
  MainQueue& mainQueue;
  // The app's clock, which the services that place events in time read.
  const Clock& clock;
};

using ServiceInstaller = std::function<void(ServiceContext&)>;

// The machine's own services, one installer per subsystem, each in its own file.
void installAudioServices(ServiceContext& context);
void installStoreServices(ServiceContext& context);
void installRandomService(ServiceContext& context);
void installConsentServices(ServiceContext& context);
void installMidiServices(ServiceContext& context);
std::vector<ServiceInstaller> systemServiceInstallers();

}  // namespace quorel::host
