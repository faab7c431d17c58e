#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "host/common/service_installers.h"
#include "platform/core/console.h"
#include "platform/core/paths.h"

namespace quorel::testing {

// A store's file that cannot be opened for a while, as on a busy disk or under
// a sync engine that holds it: the file and its log files are moved aside and a
// directory is put where the file was. release() puts the file back.
class BlockedFile {
 public:
  explicit BlockedFile(std::filesystem::path file) : file_(std::move(file)) {
    std::filesystem::create_directories(file_.parent_path());
    for (const char* suffix : {"", "-wal", "-shm"}) {
      if (std::filesystem::exists(named(file_, suffix))) {
        std::filesystem::rename(named(file_, suffix), named(aside(), suffix));
      }
    }
    std::filesystem::create_directory(file_);
  }
  ~BlockedFile() { release(); }
  BlockedFile(const BlockedFile&) = delete;
  BlockedFile& operator=(const BlockedFile&) = delete;

  void release() {
    if (released_) return;
    released_ = true;
    std::error_code ignored;
    std::filesystem::remove_all(file_, ignored);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      if (std::filesystem::exists(named(aside(), suffix))) {
        std::filesystem::rename(named(aside(), suffix), named(file_, suffix));
      }
    }
  }

 private:
  static std::filesystem::path named(std::filesystem::path file, const char* suffix) {
    file += suffix;
    return file;
  }
  std::filesystem::path aside() const { return named(file_, ".away"); }

  std::filesystem::path file_;
  bool released_ = false;
};

// Runs `install` over the app folders of `home` instead of the test app's own,
// as the device "me", with the console's lines from the start in `log`: apps
// launched one after another share their stores, as the runs of the app on one
// machine do.
inline host::ServiceInstaller installedUnder(Paths home, CapturedLines& log,
                                             host::ServiceInstaller install) {
  return [home = std::move(home), &log, install = std::move(install)](host::ServiceContext& c) {
    c.console.addSink(log.sink());
    host::HostOptions options;
    options.device = "me";
    host::ServiceContext there{options,    c.mode,    home,     c.notifications, c.console,
                               c.services, c.notices, c.stores, c.mainQueue,     c.clock};
    install(there);
  };
}

}  // namespace quorel::testing
