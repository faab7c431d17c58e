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
    Console& console = context.platform.console;
    return storedDeviceId(context.platform.paths.config,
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
  Platform& platform = context.platform;
  Console& console = platform.console;
  const std::string device = deviceIdFor(context);

  // A store that cannot be opened (a read-only home, a broken file) must not
  // keep the app from starting: its values are then kept for this run only,
  // and the console says so.
  try {
    auto local =
        std::make_shared<SqliteLocalDefaults>(localDefaultsFile(platform.paths.config, device));
    platform.localDefaults = local.get();
    context.keep.push_back(local);
  } catch (const std::exception& e) {
    console.log(std::string("local defaults unavailable, kept in memory only: ") + e.what());
    auto local = std::make_shared<MemoryLocalDefaults>();
    platform.localDefaults = local.get();
    context.keep.push_back(local);
  }

  CloudStoreSettings settings;
  settings.hubDirectory = platform.paths.data / "cloud";
  settings.deviceId = device;
  settings.syncFolder = context.options.cloudFolder;
  settings.watch = context.mode == TimeMode::Realtime;
  try {
    auto cloud = std::make_shared<SqliteCloudStore>(
        std::move(settings), platform.notifications,
        [&console](std::string_view line) { console.log(line); });
    platform.cloudStore = cloud.get();
    context.keep.push_back(cloud);
  } catch (const std::exception& e) {
    console.log(std::string("cloud store unavailable, kept in memory only: ") + e.what());
    auto cloud = std::make_shared<MemoryCloudStore>();
    platform.cloudStore = cloud.get();
    context.keep.push_back(cloud);
  }

  SystemDeviceInfo::Sources sources;
  sources.storedVendorId = platform.paths.config / "vendor-id";
  sources.log = [&console](std::string_view line) { console.log(line); };
  auto info = std::make_shared<SystemDeviceInfo>(std::move(sources));
  platform.deviceInfo = info.get();
  context.keep.push_back(info);
}

}  // namespace quorel::host
