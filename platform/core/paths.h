#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorel {

// Where the app finds its bundle and keeps its files.
struct Paths {
  std::filesystem::path bundle;  // read-only resources shipped with the app
  std::filesystem::path caches;  // files the page hands over (songs, drag files)
  std::filesystem::path data;    // stores that must survive (the cloud hub)
  std::filesystem::path config;  // per-device settings (the local defaults)
  std::filesystem::path state;   // what the app keeps of how it was left (the window's size)

  std::filesystem::path webRoot() const { return bundle / "web"; }
  std::filesystem::path instruments() const { return bundle / "Samples"; }
  std::filesystem::path icons() const { return bundle / "icons"; }
};

// Explicit choices, usually from command-line flags; each wins over the
// environment.
struct PathOverrides {
  std::optional<std::filesystem::path> bundle;
  std::optional<std::filesystem::path> caches;
  std::optional<std::filesystem::path> data;
  std::optional<std::filesystem::path> config;
  std::optional<std::filesystem::path> state;
};

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
EnvironmentLookup processEnvironment();

// Resolution order, for each path: the override, then QUOREL_BUNDLE /
// QUOREL_CACHE_DIR / QUOREL_DATA_DIR / QUOREL_CONFIG_DIR / QUOREL_STATE_DIR,
// then the XDG base directory ($XDG_CACHE_HOME, $XDG_DATA_HOME,
// $XDG_CONFIG_HOME, $XDG_STATE_HOME, else their defaults under $HOME) with a
// folder of the app's appended: "quorel", but for the data the app's id
// (kDataFolderName). The bundle defaults to "bundle" beside the executable,
// else ../share/quorel.
//
// The data folder is named apart from the bundle's on purpose: an install
// under the prefix ~/.local puts the bundle in ~/.local/share/quorel, which is
// inside $XDG_DATA_HOME, and whatever the prefix, no install makes a folder
// named after the app's id there, so removing or reinstalling the program
// never touches the user's stores.
Paths resolvePaths(const PathOverrides& overrides, const EnvironmentLookup& env,
                   const std::filesystem::path& executableDir);

// The user's data folder's name under $XDG_DATA_HOME.
std::string dataFolderName();

// Where the data lived before it had a folder of its own ($XDG_DATA_HOME/quorel),
// when nothing chose the data folder (no --data-dir, no QUOREL_DATA_DIR); else
// nothing.
std::optional<std::filesystem::path> legacyDataDirectory(const PathOverrides& overrides,
                                                         const EnvironmentLookup& env);

// The directory of the running executable (/proc/self/exe).
std::filesystem::path executableDirectory();

// True for a single plain file name: not empty, no path separator, not "." or
// "..", no "..", no NUL. Names that come from the page must pass this before they
// are joined to a directory.
bool isPlainFileName(std::string_view name);

// The regular file that the plain name `name` stands for in `directory`, as a
// path with no link in it. A link is followed only to learn where it leads:
// one that leads out of the directory (or to anything but a regular file
// right inside it) gives none, and for one that stays inside the path given
// back is the file it leads to, so nothing is read or copied through a link.
// None too for a name that is not plain or a file that is not there.
std::optional<std::filesystem::path> fileInDirectory(const std::filesystem::path& directory,
                                                     std::string_view name);

}  // namespace quorel
