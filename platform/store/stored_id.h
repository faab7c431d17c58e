#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/atomic_file.h"
#include "platform/core/log_line.h"

namespace quorel {

// Writes a small file whole and durably; writeFileAtomically, or a stand-in
// that tests cut short.
using FileWriter = std::function<FileWriteResult(const std::filesystem::path& target,
                                                 std::string_view bytes, Placement placement)>;

// An identifier made once and kept as one line in a file of its own, where
// losing the file would change which data the app opens.
struct StoredIdRules {
  std::filesystem::path file;
  // Whether a line read back is a whole id of this kind.
  std::function<bool(std::string_view id)> valid;
  // An id found again in what is on disk when the file is gone or damaged, with
  // a few words saying where it came from; nothing when there is none.
  struct Found {
    std::string id;
    std::string from;
  };
  std::function<std::optional<Found>()> recover;
  // A fresh id, when there is nothing to recover.
  std::function<std::string()> make;
  LogLine log;
  FileWriter write = writeFileAtomically;
};

// The id in the file; else one recovered or made, then saved: data fsynced,
// linked into place so that of two instances starting at once the first wins
// (both then use its id), the directory fsynced. A file that is there but empty
// or unreadable is damaged, not missing: it is kept aside under a name of its
// own and the id is recovered as for a missing file. When the id cannot be
// saved it is still returned, for this run, and the log says why. Throws
// std::filesystem::filesystem_error when the file's directory cannot be made.
struct StoredId {
  std::string id;
  bool kept = false;  // in the file, or saved there now
};
StoredId loadOrMakeStoredId(const StoredIdRules& rules);

}  // namespace quorel
