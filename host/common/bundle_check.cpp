/*
 * Looks for the files the page cannot do without and gathers the absent ones, so that one message
 * names them together.
 */
#include "host/common/bundle_check.h"

#include <system_error>

namespace quorel::host {

Outcome checkBundle(const Paths& paths) {
  const std::filesystem::path required[] = {
      paths.webRoot() / "index.html",
      paths.webRoot() / "quorel-bridge.js",
  };
  std::string missing;
  for (const auto& path : required) {
    // With an error code, a path that cannot be examined counts as missing instead of throwing.
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) continue;
    missing += (missing.empty() ? "" : ", ") +
               std::filesystem::relative(path, paths.bundle, ec).generic_string();
  }
  if (missing.empty()) return Outcome::done();
  std::error_code ec;
  // Without a folder both files are missing too, so the plainer cause replaces the list.
  const bool folder = std::filesystem::is_directory(paths.bundle, ec);
  return Outcome::failed(
      "the app bundle " + paths.bundle.string() +
      (folder ? " lacks " + missing : " is not a folder") +
      "); name the right one with --bundle DIR or QUOREL_BUNDLE (it is share/quorel of an "
      "install, or build/release/share/quorel of a build)");
}

}  // namespace quorel::host
