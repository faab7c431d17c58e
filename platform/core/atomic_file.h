#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quorel {

// How a finished file takes its place.
enum class Placement {
  Replace,    // renamed over whatever is there
  KeepFirst,  // linked into place only where nothing is yet: the first writer wins
};

// What a small-file write came to. Failure is expected (a full disk, a
// read-only directory, a second instance that got there first), so it is a
// value, not an exception.
struct FileWriteResult {
  std::error_code error;  // none: written and durable
  const char* step = "";  // the step that failed: "open", "write", "fsync", "rename"...

  bool ok() const { return !error; }
  // KeepFirst found a file in place and left it alone.
  bool alreadyThere() const { return error == std::errc::file_exists; }
  std::string message() const;  // "rename: Permission denied"
};

// Writes `bytes` as the whole of `target`, durably: the data goes to a fresh
// temporary file beside the target (same directory, so same file system) and
// is fsynced; the file is then renamed or linked into place and the directory
// fsynced. Every step is checked. When the result is ok, the target holds
// exactly these bytes and keeps them through a crash or a power loss; readers
// only ever see the old file or the new one, whole. On failure the temporary
// file is removed and, unless the directory fsync failed, the target is as it
// was. The directory must exist.
FileWriteResult writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                    Placement placement = Placement::Replace);

// fsync of a directory, so that the names created, renamed or removed in it so
// far survive a power loss.
std::error_code syncDirectory(const std::filesystem::path& dir);

}  // namespace quorel
