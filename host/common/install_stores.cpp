#include <ctime>
#include <memory>

#include "host/common/service_installers.h"
#include "platform/core/paths.h"
#include "platform/store/cloud_hub.h"
#include "platform/store/device_id.h"
#include "platform/store/device_info.h"
#include "platform/store/retrying_cloud_store.h"
#include "platform/store/retrying_local_defaults.h"
#include "platform/store/sqlite.h"
#include "platform/store/sqlite_cloud_store.h"
#include "platform/store/sqlite_local_defaults.h"

namespace quorel::host {
namespace {

// What SQLite says of a file that is not a database it can read.
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

bool isDamaged(const sqlite::Error& error) {
  const int primary = error.code() & 0xff;
  return primary == kSqliteCorrupt || primary == kSqliteNotADatabase;
}

// A name beside `file` that says when it was kept: "NAME.damaged-20261215T101500Z".
std::filesystem::path asideName(const std::filesystem::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  auto aside = file;
  aside += std::string(".damaged-") + stamp;
  return aside;
}

// Opens a store's database file; one that is damaged is renamed aside (with its
// log files) and a fresh one started in its place, and the console and the page
// are told once. Anything else that keeps it from opening is the caller's to
// handle.
template <class Open>
auto openKeepingDamageAside(Console& console, Notices& notices, const std::filesystem::path& file,
                            const std::string& what, Open open) {
  try {
    return open();
  } catch (const sqlite::Error& error) {
    if (!isDamaged(error)) throw;
    const auto aside = asideName(file);
    std::error_code ec;
    std::filesystem::rename(file, aside, ec);
    if (ec) throw;
    for (const char* log : {"-wal", "-shm"}) {
      auto from = file, to = aside;
      from += log;
      to += log;
      std::filesystem::rename(from, to, ec);  // often absent
    }
    console.log(what + ": " + file.filename().string() + " was damaged (" + error.what() +
                "): kept as " + aside.filename().string() + ", started afresh");
    notices.add("The " + what +
                " of this device could not be read. The damaged file "
                "was kept as " +
                aside.string() + " and a fresh one started.");
    return open();
  }
}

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
//
// A store that cannot be opened (a busy or full disk, a network home, a sync
// engine holding the file) must not keep the app from starting, nor lose what
// the page writes: until it opens, the writes are kept in memory and the open
// is tried again from the main queue; the page is told, and told again when the
// store is back.
void installStoreServices(ServiceContext& context) {
  const Paths& paths = context.paths;
  Services& services = context.services;
  Console& console = context.console;
  Notices& notices = context.notices;
  const std::string device = deviceIdFor(context);

  // The openers run again later from the main queue: they keep copies of what
  // they need, and references only to what the host keeps for longer than the
  // stores.
  const auto defaultsFile = localDefaultsFile(paths.config, device);
  auto localDefaults = std::make_shared<RetryingLocalDefaults>(
      [&console, &notices, defaultsFile]() -> std::unique_ptr<LocalDefaults> {
        return openKeepingDamageAside(console, notices, defaultsFile, "local defaults", [&] {
          return std::make_unique<SqliteLocalDefaults>(defaultsFile);
        });
      },
      context.mainQueue, watchStore(context, "local defaults"));
  context.stores.add("localDefaults", localDefaults->availability());
  services.localDefaults = std::move(localDefaults);

  CloudStoreSettings settings;
  settings.hubDirectory = paths.data / "cloud";
  settings.deviceId = device;
  settings.syncFolder = context.options.cloudFolder;
  settings.watch = context.mode == TimeMode::Realtime;
  NotificationCenter& notifications = context.notifications;
  auto cloudStore = std::make_shared<RetryingCloudStore>(
      [&console, &notices, &notifications,
       settings](const CloudStore& postAs) -> std::unique_ptr<CloudStore> {
        CloudStoreSettings opened = settings;
        opened.postAs = &postAs;
        const auto hub = opened.hubDirectory / cloud_hub::kFileName;
        return openKeepingDamageAside(console, notices, hub, "cloud store", [&] {
          return std::make_unique<SqliteCloudStore>(
              opened, notifications, [&console](std::string_view line) { console.log(line); });
        });
      },
      context.mainQueue, watchStore(context, "cloud store"));
  context.stores.add("cloudStore", cloudStore->availability());
  services.cloudStore = std::move(cloudStore);

  SystemDeviceInfo::Sources sources;
  sources.storedVendorId = paths.config / "vendor-id";
  sources.log = [&console](std::string_view line) { console.log(line); };
  services.deviceInfo = std::make_shared<SystemDeviceInfo>(std::move(sources));
}

}  // namespace quorel::host
