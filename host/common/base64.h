#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorel::host {

// Standard base64 (RFC 4648, with padding). Whitespace is not allowed; anything
// that is not canonical base64 gives nothing.
std::optional<std::string> decodeBase64(std::string_view text);
std::string encodeBase64(std::string_view bytes);

}  // namespace quorel::host
