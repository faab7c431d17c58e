#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bridge/json.h"

namespace quorel::host {

// The files handed to the app in this run (on the command line, by a later
// launch, by the desktop), of which the page may take a copy into the caches
// directory, and only of those: a page cannot read a file: URL itself, and
// must not reach any other file of the user's. The page names a file by the
// URL of the "appUrlOpen" event that brought it.
class OpenedFiles {
 public:
  // At most this many are kept, the newest; more would be a flood, not a user.
  static constexpr std::size_t kMaxKept = 256;

  explicit OpenedFiles(std::filesystem::path caches) : caches_(std::move(caches)) {}

  // A URL handed to the app; only file: URLs are kept. Any thread.
  void handed(const std::string& url);

  // The runtime method copyOpenedFile {"url"}: copies the file (at most 16 MB)
  // into the caches directory under its own name and answers {"name",
  // "bytes"}, with "song" {"lengthInBeats", "tempo", "timeSignature"} for a
  // Standard MIDI File, as `QuorelSequencer.prepare` takes them; {"error"}
  // with the reason otherwise. Call thread.
  bridge::Json copy(const bridge::Json& options);

 private:
  bool wasHanded(const std::string& url);

  std::filesystem::path caches_;
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

}  // namespace quorel::host
