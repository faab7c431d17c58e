#pragma once

#include <string>
#include <string_view>

namespace quorel::host {

// A fresh secret for one launch (the browser host's token, the desktop page
// link's): 256 bits from the kernel's random source, as hex.
std::string makeLaunchToken();

// Equal texts, in a time that does not depend on where they differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace quorel::host
