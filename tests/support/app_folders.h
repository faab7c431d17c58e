#pragma once

#include <filesystem>

#include "platform/core/paths.h"

namespace quorel::testing {

// The app's four folders side by side in one test directory.
inline Paths appFoldersUnder(const std::filesystem::path& root) {
  Paths paths;
  paths.bundle = root / "bundle";
  paths.caches = root / "caches";
  paths.data = root / "data";
  paths.config = root / "config";
  return paths;
}

}  // namespace quorel::testing
