#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/paths.h"

namespace quorel::host {

// The folders of an instance (resolvePaths), after the user's data has been
// moved once out of the folder it used to share with an install's bundle
// ($XDG_DATA_HOME/quorel) into its own. What was moved, or why it could not
// be, goes to `log`; data that cannot be moved is used where it is.
Paths resolveInstancePaths(const PathOverrides& overrides, const EnvironmentLookup& env,
                           const std::filesystem::path& executableDir,
                           const std::function<void(std::string_view)>& log);

// The entries the stores keep in the data folder: the cloud hub's folder and
// the app-events outbox with SQLite's companion files and the copies of a
// damaged outbox. Nothing else in the old folder is the user's: an install
// under ~/.local keeps its bundle there.
bool isUserDataEntry(const std::string& name);

// Moves the user's entries of `from` into `to`, which appears whole or not at
// all: they are gathered in a hidden folder beside `to` that is then renamed.
// Does nothing when `to` exists or `from` holds none of them. Nothing when all
// went well or nothing was there to move; otherwise why, with every entry
// back where it was.
struct DataMove {
  bool moved = false;
  std::optional<std::string> problem;
};
DataMove moveUserData(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quorel::host
