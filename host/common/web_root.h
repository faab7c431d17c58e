#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::host {

// The file of the web root that a request path names ("/" and "" name
// index.html). Nothing for a path that is not plain (percent escapes,
// backslashes, "..", empty or dot segments, NUL), for anything that resolves
// outside the root (a symbolic link out of it included) and for what is not a
// regular file. The query and fragment are ignored.
std::optional<std::filesystem::path> resolveWebFile(const std::filesystem::path& webRoot,
                                                    std::string_view requestPath);

// The Content-Type of a file of the web root, by its extension.
std::string contentTypeFor(const std::filesystem::path& file);

// The page's Content-Security-Policy: only our own scripts, styles and images,
// no inline script, no frames, no plugins, and the bridge's socket as the only
// connection (none in the desktop window, which needs no socket).
std::string contentSecurityPolicy(std::string_view connectSources);

}  // namespace quorel::host
