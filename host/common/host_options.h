#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/paths.h"

namespace quorel::host {

// Flags every executable understands. Anything else is left in `rest` for the
// executable's own parsing, in order.
struct HostOptions {
  PathOverrides paths;                              // --bundle --cache-dir --data-dir --config-dir
  std::optional<std::string> device;                // --device NAME (else $QUOREL_DEVICE)
  std::optional<std::filesystem::path> cloudFolder;  // --cloud-folder DIR
  std::vector<std::string> rest;
};

struct ParsedOptions {
  HostOptions options;
  std::optional<std::string> error;  // a flag without its value
};

ParsedOptions parseHostOptions(const std::vector<std::string>& args);

// The common flags as usage texts list them.
inline constexpr const char* kCommonFlagsUsage =
    "common flags: --bundle DIR --cache-dir DIR --data-dir DIR --config-dir DIR\n"
    "              --device NAME --cloud-folder DIR\n";

// Prints "program: problem" (when there is one), the program's usage and the
// common flags to standard error. Returns 2, the exit status for a bad command line.
int usageError(std::string_view program, std::string_view usage, std::string_view problem);

}  // namespace quorel::host
