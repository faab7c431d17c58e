#include <memory>

#include "host/common/services.h"
#include "platform/core/paths.h"
#include "platform/store/device_id.h"
#include "platform/store/device_info.h"
#include "platform/store/sqlite_cloud_store.h"
#include "platform/store/sqlite_local_defaults.h"

namespace quorel::host {
namespace {

std::string deviceIdFor(const ServiceContext& context) {
  if (context.options.device && !context.options.device->empty()) return *context.options.device;
  if (auto env = processEnvironment()("QUOREL_DEVICE"); env && !env->empty()) return *env;
  try {
    Console& console = context.console;
    return storedDeviceId(context.paths.config,
                          [&console](std::string_view line) { console.log(line); });
  } catch (const std::exception&) {
    return "unnamed-device";  // no configuration directory: nothing to keep an id in
  }
}

}  // namespace

// The same real stores in both time modes, in the directories the flags give.
// Only the cloud store's watcher differs: in virtual mode changes are read when
// the app synchronises, so a script's transcript stays the same run after run.
void installStoreServices(ServiceContext& context) {
  const Paths& paths = context.paths;
  Services& services = context.services;
  Console& console = context.console;
  const std::string device = deviceIdFor(context);

  // A store that cannot be opened (a read-only home, a broken file) must not
  // keep the app from starting: it is left out, so that the in-memory stand-in
  // keeps its values for this run only, and the console says so.
  try {
    services.localDefaults =
        std::make_shared<SqliteLocalDefaults>(localDefaultsFile(paths.config, device));
  } catch (const std::exception& e) {
    console.log(std::string("local defaults unavailable, kept in memory only: ") + e.what());
  }

  CloudStoreSettings settings;
  settings.hubDirectory = paths.data / "cloud";
  settings.deviceId = device;
  settings.syncFolder = context.options.cloudFolder;
  settings.watch = context.mode == TimeMode::Realtime;
  try {
    services.cloudStore = std::make_shared<SqliteCloudStore>(
        std::move(settings), context.notifications,
        [&console](std::string_view line) { console.log(line); });
  } catch (const std::exception& e) {
    console.log(std::string("cloud store unavailable, kept in memory only: ") + e.what());
  }

  SystemDeviceInfo::Sources sources;
  sources.storedVendorId = paths.config / "vendor-id";
  sources.log = [&console](std::string_view line) { console.log(line); };
  services.deviceInfo = std::make_shared<SystemDeviceInfo>(std::move(sources));
}

}  // namespace quorel::host
