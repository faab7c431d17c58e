#pragma once

#include <string>
#include <string_view>

namespace quorel {

// A device id as a piece of a file name: letters, digits, '-' and '_' stay, every
// other byte becomes %XX. A device id comes from the command line or the
// environment and must never reach outside the directory it is joined to.
std::string fileNameForDevice(std::string_view deviceId);

}  // namespace quorel
