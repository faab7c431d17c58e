// One device with its own stores, in a process of its own, driven line by line
// on standard input by the multi-process tests. Every line it prints is one JSON
// object: {"ok": command} when a command is done, {"notification": ...} for
// each external-change notification, {"ack": n} for each durable write of the
// writer loop.
//
//   store_peer --hub DIR --device ID [--folder DIR] [--config DIR] [--no-watch]
//
// Commands: set KEY VALUE | remove KEY | sync | dump | burst N KEYS |
//           write-forever RUN | quit

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/core/notification_center.h"
#include "platform/store/sqlite_cloud_store.h"
#include "platform/store/sqlite_local_defaults.h"

namespace {

std::mutex out_mutex;

void emit(const nlohmann::json& line) {
  std::lock_guard lock(out_mutex);
  std::string text = line.dump();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  quorel::CloudStoreSettings settings;
  std::filesystem::path config;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--no-watch") {
      settings.watch = false;
      continue;
    }
    if (i + 1 >= argc) return 2;
    std::string value = argv[++i];
    if (flag == "--hub") settings.hubDirectory = value;
    if (flag == "--device") settings.deviceId = value;
    if (flag == "--folder") settings.syncFolder = value;
    if (flag == "--config") config = value;
  }
  const std::string device = settings.deviceId;

  quorel::NotificationCenter notifications;
  notifications.addObserver(nullptr, quorel::CloudStore::kDidChangeExternally, nullptr,
                            [](const quorel::Notification& n) {
                              emit({{"notification",
                                     {{"reason", n.userInfo[quorel::CloudStore::kChangeReasonKey]},
                                      {"keys", n.userInfo[quorel::CloudStore::kChangedKeysKey]}}}});
                            });
  quorel::SqliteCloudStore cloud(settings, notifications, [](std::string_view line) {
    emit({{"log", line}});
  });
  std::unique_ptr<quorel::SqliteLocalDefaults> local;
  if (!config.empty()) {
    local =
        std::make_unique<quorel::SqliteLocalDefaults>(quorel::localDefaultsFile(config, device));
  }
  emit({{"ok", "start"}});

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "set") {
      std::string key, value;
      words >> key >> value;
      cloud.setString(key, value);
    } else if (command == "remove") {
      std::string key;
      words >> key;
      cloud.remove(key);
    } else if (command == "sync") {
      cloud.synchronize();
    } else if (command == "dump") {
      emit({{"dump", cloud.dictionaryRepresentation()}});
    } else if (command == "burst") {
      // Many writes to a few keys, racing whoever else is writing.
      int count = 0, keys = 1;
      words >> count >> keys;
      for (int i = 0; i < count; ++i) {
        std::string key = "k";
        key += std::to_string(i % keys);
        cloud.setString(key, device + "-" + std::to_string(i));
      }
    } else if (command == "write-forever") {
      // Each write is acknowledged only once both stores have returned from it.
      // The keys repeat from one run to the next (the store's key limit stays
      // far away); the values name the run.
      std::string run;
      words >> run;
      for (long n = 0;; ++n) {
        std::string key = "w-" + std::to_string(n);
        local->setString(key, run + "-local-" + std::to_string(n));
        cloud.setString(key, run + "-cloud-" + std::to_string(n));
        emit({{"ack", n}});
      }
    } else if (command == "quit") {
      emit({{"ok", command}});
      break;
    }
    emit({{"ok", command}});
  }
  return 0;
}
