#include "host/common/user_data.h"

#include <system_error>
#include <vector>

#include "platform/appevents/sqlite_app_events_store.h"

namespace quorel::host {

namespace fs = std::filesystem;

bool isUserDataEntry(const std::string& name) {
  const std::string outbox = appEventsFile({}).filename().string();
  return name == "cloud" || name.compare(0, outbox.size(), outbox) == 0;
}

namespace {

// Puts back what a failed move took, as far as it can.
void moveBack(const fs::path& from, const fs::path& gathering) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(gathering, ec)) {
    std::error_code ignored;
    fs::rename(entry.path(), from / entry.path().filename(), ignored);
  }
  fs::remove(gathering, ec);
}

}  // namespace

DataMove moveUserData(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::exists(to, ec) || !fs::is_directory(from, ec)) return {};
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    if (isUserDataEntry(entry.path().filename().string())) entries.push_back(entry.path());
  }
  // A hidden folder beside the new one, so that a move cut short by a crash is
  // taken up again at the next start, and the new folder never shows half.
  std::string hidden = to.filename().string();
  hidden.insert(0, 1, '.');
  hidden += ".moving";
  const fs::path gathering = to.parent_path() / hidden;
  const bool resumed = fs::is_directory(gathering, ec);
  if (entries.empty() && !resumed) return {};
  fs::create_directories(gathering, ec);
  if (ec) return {false, "cannot make " + gathering.string() + ": " + ec.message()};
  for (const auto& entry : entries) {
    fs::rename(entry, gathering / entry.filename(), ec);
    // Gone meanwhile: another instance starting at the same time took it.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      const std::string problem = "cannot move " + entry.string() + ": " + ec.message();
      moveBack(from, gathering);
      return {false, problem};
    }
  }
  fs::rename(gathering, to, ec);
  if (ec) {
    // Another instance finished first: what it moved is in `to` already.
    if (fs::exists(to)) {
      moveBack(from, gathering);
      return {};
    }
    const std::string problem = "cannot make " + to.string() + ": " + ec.message();
    moveBack(from, gathering);
    return {false, problem};
  }
  return {true, std::nullopt};
}

Paths resolveInstancePaths(const PathOverrides& overrides, const EnvironmentLookup& env,
                           const fs::path& executableDir,
                           const std::function<void(std::string_view)>& log) {
  Paths paths = resolvePaths(overrides, env, executableDir);
  const auto legacy = legacyDataDirectory(overrides, env);
  if (!legacy) return paths;
  const DataMove move = moveUserData(*legacy, paths.data);
  if (move.moved) {
    log("Moved the app's data from " + legacy->string() + " to " + paths.data.string() +
        ", a folder of its own apart from the program's files");
  } else if (move.problem) {
    log("Could not move the app's data to a folder of its own (" + *move.problem + "); using " +
        legacy->string() + " for now");
    paths.data = *legacy;
  }
  return paths;
}

}  // namespace quorel::host
