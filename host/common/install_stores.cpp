#include <unistd.h>

#include <array>
#include <fstream>
#include <memory>
#include <random>

#include "host/common/services.h"
#include "platform/core/paths.h"
#include "platform/store/device_info.h"
#include "platform/store/sqlite_cloud_store.h"
#include "platform/store/sqlite_local_defaults.h"

namespace quorel::host {
namespace {

std::string trimmed(std::string text) {
  const char* space = " \t\r\n";
  auto begin = text.find_first_not_of(space);
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

// This machine's own device id, made once and kept in the configuration
// directory: the host name (readable in the sync folder) and a random part
// (two machines may share a host name).
std::string storedDeviceId(const std::filesystem::path& configDir) {
  auto file = configDir / "device-id";
  if (std::ifstream in(file); in) {
    std::string line;
    std::getline(in, line);
    if (auto id = trimmed(line); !id.empty()) return id;
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
    std::snprintf(host, 8, "device");
  std::random_device random;
  std::string id = host;
  id += '-';
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) id += kHex[random() & 0xF];

  std::filesystem::create_directories(configDir);
  auto temp = file;
  temp += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp);
    out << id << '\n';
  }
  // Two instances starting at once: the first link wins and both use it.
  int linked = ::link(temp.c_str(), file.c_str());
  std::error_code ignored;
  std::filesystem::remove(temp, ignored);
  if (linked != 0) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    if (auto existing = trimmed(line); !existing.empty()) return existing;
  }
  return id;
}

std::string deviceIdFor(const ServiceContext& context) {
  if (context.options.device && !context.options.device->empty()) return *context.options.device;
  if (auto env = processEnvironment()("QUOREL_DEVICE"); env && !env->empty()) return *env;
  try {
    return storedDeviceId(context.paths.config);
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
  services.deviceInfo = std::make_shared<SystemDeviceInfo>(std::move(sources));
}

}  // namespace quorel::host
