#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorel {

// A local file's "file:" URI: "file://" and the absolute path, every byte but
// letters, digits and "/-._~" percent-encoded.
std::string fileUri(const std::filesystem::path& absolutePath);

// The local file a "file:" URI names: "file:///path" or
// "file://localhost/path". Nothing for another host's file, a relative path,
// a query or fragment, a bad escape, or an escaped NUL or "/", which no file
// name holds.
std::optional<std::filesystem::path> localPathOfFileUri(std::string_view uri);

}  // namespace quorel
