/*
 * Settles where the app's folders are and turns bare names into files inside a directory. Each
 * folder goes through pick(), which tries the override, then the app's own variable, then a
 * fallback worked out beforehand. Variables are read through the lookup passed in, so a caller can
 * supply an environment of its own.
 */
#include "platform/core/paths.h"

#include <cstdlib>
#include <system_error>

#include "build_info.h"

namespace quorel {
namespace fs = std::filesystem;

EnvironmentLookup processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    // A variable set to nothing counts as unset.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
  };
}

namespace {
fs::path home(const EnvironmentLookup& env) {
  if (auto h = env("HOME")) return *h;
  return fs::temp_directory_path();
}

// The XDG base directory rules ignore a relative value.
fs::path xdg(const EnvironmentLookup& env, const std::string& variable, const char* fallback,
             const std::string& folder = "quorel") {
  if (auto value = env(variable); value && fs::path(*value).is_absolute()) {
    return fs::path(*value) / folder;
  }
  return home(env) / fallback / folder;
}

fs::path pick(const std::optional<fs::path>& chosen, const EnvironmentLookup& env,
              const std::string& variable, const fs::path& fallback) {
  if (chosen) return *chosen;
  // Taken as it stands, relative or not, unlike the XDG values.
  if (auto value = env(variable)) return *value;
  return fallback;
}
}  // namespace

Paths resolvePaths(const PathOverrides& overrides, const EnvironmentLookup& env,
                   const fs::path& executableDir) {
  fs::path defaultBundle = executableDir / "bundle";
  if (!fs::exists(defaultBundle) && fs::exists(executableDir / ".." / "share" / "quorel")) {
    // Turns /usr/bin/../share/quorel into /usr/share/quorel by text alone, without following
    // links.
    defaultBundle = (executableDir / ".." / "share" / "quorel").lexically_normal();
  }
  Paths paths;
  paths.bundle = pick(overrides.bundle, env, "QUOREL_BUNDLE", defaultBundle);
  paths.caches =
      pick(overrides.caches, env, "QUOREL_CACHE_DIR", xdg(env, "XDG_CACHE_HOME", ".cache"));
  paths.data = pick(overrides.data, env, "QUOREL_DATA_DIR",
                    xdg(env, "XDG_DATA_HOME", ".local/share", dataFolderName()));
  paths.config =
      pick(overrides.config, env, "QUOREL_CONFIG_DIR", xdg(env, "XDG_CONFIG_HOME", ".config"));
  paths.state =
      pick(overrides.state, env, "QUOREL_STATE_DIR", xdg(env, "XDG_STATE_HOME", ".local/state"));
  return paths;
}

std::string dataFolderName() {
  return kAppId;
}

std::optional<fs::path> legacyDataDirectory(const PathOverrides& overrides,
                                            const EnvironmentLookup& env) {
  if (overrides.data || env("QUOREL_DATA_DIR")) return std::nullopt;
  // Uses the default folder name, where resolvePaths() passes dataFolderName().
  return xdg(env, "XDG_DATA_HOME", ".local/share");
}

fs::path executableDirectory() {
  std::error_code error;
  auto exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return fs::current_path();
  return exe.parent_path();
}

bool isPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos) return false;
  if (name.find('\\') != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  // Refuses the pair anywhere, so "a..b" fails too.
  if (name.find("..") != std::string_view::npos) return false;
  return true;
}

std::optional<fs::path> fileInDirectory(const fs::path& directory, std::string_view name) {
  if (!isPlainFileName(name)) return std::nullopt;
  const fs::path file = directory / name;
  std::error_code ec;
  // Looks at the entry itself, so a link shows up as a link.
  const fs::file_status own = fs::symlink_status(file, ec);
  if (ec) return std::nullopt;
  if (fs::is_regular_file(own)) return file;
  if (!fs::is_symlink(own)) return std::nullopt;
  const fs::path real = fs::canonical(file, ec);
  if (ec) return std::nullopt;
  // Resolved as well, because directory may itself be reached through a link and would then not
  // equal the real parent.
  const fs::path root = fs::canonical(directory, ec);
  // A link to "sub/b" resolves to a file whose parent is root/sub, which is not root, so it is
  // refused.
  if (ec || real.parent_path() != root || !fs::is_regular_file(fs::symlink_status(real, ec))) {
    return std::nullopt;
  }
  return real;
}

}  // namespace quorel
