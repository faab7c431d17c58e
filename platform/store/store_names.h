#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/outcome.h"

namespace quorel {

// A device id as a piece of a file name: letters, digits, '-' and '_' stay, every
// other byte becomes %XX. A device id comes from the command line or the
// environment and must never reach outside the directory it is joined to.
std::string fileNameForDevice(std::string_view deviceId);

// How long fileNameForDevice's name may be: the longest file named after a
// device ("defaults-NAME.sqlite3.damaged-20261215T101500Z-wal") must stay
// within the 255 bytes of a file name.
inline constexpr std::size_t kMaxDeviceFileNameBytes = 200;

// Why a device id cannot name this device's files (too long once escaped);
// nothing when it can.
Outcome deviceIdProblem(std::string_view deviceId);

// The device id that fileNameForDevice turned into `name`; nothing when no id
// gives exactly that name.
std::optional<std::string> deviceForFileName(std::string_view name);

}  // namespace quorel
