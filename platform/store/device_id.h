#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/log_line.h"
#include "platform/store/stored_id.h"

namespace quorel {

// This machine's own device id, made once and kept in the configuration
// directory as "device-id": the host name (readable in the sync folder) and
// eight random hex digits (two machines may share a host name). The device id
// names the local defaults file, so a lost id would orphan them: when the file
// is missing or damaged and a local store with a made id is there, its id is
// taken again (one holding data before an empty one, then the newest), and the
// log names the file it came from. Throws std::filesystem::filesystem_error
// when the directory cannot be made.
std::string storedDeviceId(const std::filesystem::path& configDir, const LogLine& log,
                           const FileWriter& write = writeFileAtomically);

// Whether an id has the shape of one that storedDeviceId makes, as opposed to
// a name given with --device.
bool isMadeDeviceId(std::string_view id);

}  // namespace quorel
