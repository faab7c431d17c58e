#pragma once

namespace quorel::bridge::error_code {

// Codes of the runtime's own error answers. A plugin never produces these: a
// plugin method always resolves.
inline constexpr const char* kUnknownPlugin = "UNKNOWN_PLUGIN";
inline constexpr const char* kUnknownMethod = "UNKNOWN_METHOD";
inline constexpr const char* kBadOptions = "BAD_OPTIONS";
inline constexpr const char* kMalformedMessage = "MALFORMED_MESSAGE";
inline constexpr const char* kNotImplemented = "NOT_IMPLEMENTED";
// A method ended by throwing: a fault of ours, answered rather than let end
// the process.
inline constexpr const char* kInternalError = "INTERNAL_ERROR";

}  // namespace quorel::bridge::error_code
