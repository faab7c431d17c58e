#pragma once

#include <filesystem>
#include <optional>
#include <string>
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

}  // namespace quorel::host
