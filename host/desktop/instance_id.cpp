/*
 * Picks the application id for a launch: the plain one by default, or one with a hash of its
 * folders and device when any of these was chosen explicitly.
 */
#include "host/desktop/instance_id.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "build_info.h"

namespace quorel::host {

namespace {

// FNV-1a: stable across builds and runs, unlike std::hash.
std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  // Unsigned, so that bytes above 127 are not sign-extended into the upper bits of the hash.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

std::string applicationIdFor(const HostOptions& options, const EnvironmentLookup& env,
                             const Paths& paths) {
  // Being set is enough: a flag that names the default folder still gives a separate id.
  const bool ownStores = options.paths.data || options.paths.config || options.paths.caches ||
                         options.device || env("QUOREL_DATA_DIR") || env("QUOREL_CONFIG_DIR") ||
                         env("QUOREL_CACHE_DIR");
  if (!ownStores) return kAppId;
  // The same folders named from another working directory are the same.
  auto folder = [](const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::absolute(path, ec).lexically_normal().string() + '\n';
  };
  const std::string identity = folder(paths.data) + folder(paths.config) + folder(paths.caches) +
                               options.device.value_or("");
  // The dot and word take 9 characters, the padded hash 16 and the terminator 1, so 26 of the 32
  // bytes are used.
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".Instance%016llx",
                static_cast<unsigned long long>(fnv1a(identity)));
  return std::string(kAppId) + suffix;
}

}  // namespace quorel::host
