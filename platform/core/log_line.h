#pragma once

#include <functional>
#include <string_view>

namespace quorel {

// Where a part of the app writes its diagnostics: one whole line per call,
// usually into the console. Empty: nowhere.
using LogLine = std::function<void(std::string_view line)>;

}  // namespace quorel
