#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/log_line.h"
#include "platform/store/folder_file.h"
#include "platform/store/sqlite.h"

namespace quorel {

// Keeps a hub in step with other machines through a folder that a file-sync
// engine copies between them. Each device writes only its own file there (the
// whole hub, atomically) and merges the other devices' files into the hub key
// by key, the later (clock, device) winning. Not thread-safe: the cloud store
// calls it under its exchange lock.
class FolderSync {
 public:
  // Creates the folder when missing; throws std::filesystem::filesystem_error
  // when it cannot.
  FolderSync(std::filesystem::path folder, std::string_view deviceId, LogLine log);

  const std::filesystem::path& ownFile() const { return own_file_; }

  // Merges the peers' files that changed since the last look. A file that
  // cannot be read or is refused is logged and skipped. True when any key took
  // a peer's value.
  bool importChanged(sqlite::Database& hub);

  // Merges one peer's entries in one transaction. True when any key changed.
  // A winning entry that would take the hub past the cloud store's limits is
  // passed over and counted in `passedOver`: devices writing at the same time
  // may together hold more than one store may.
  static bool merge(sqlite::Database& hub, const std::vector<CloudEntry>& entries,
                    std::size_t* passedOver = nullptr);

  // Rewrites our own file when the hub's change log has moved since the last
  // write, or the file has gone. Throws when the file cannot be written.
  void exportIfChanged(sqlite::Database& hub);

 private:
  std::filesystem::path folder_;
  std::string device_;
  std::filesystem::path own_file_;
  LogLine log_;
  std::map<std::string, std::string> imported_stamps_;  // peer file -> what it looked like
  std::int64_t exported_seq_ = -1;                      // the change-log position our file reflects
};

}  // namespace quorel
