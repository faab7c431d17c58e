#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace quorel::host {

// Our own URI scheme for the bundled web root: quorel-app://app/<path>. The page
// comes from the bundle and nowhere else.
inline constexpr const char* kAppScheme = "quorel-app";
inline constexpr const char* kAppOrigin = "quorel-app://app";
inline constexpr const char* kAppStartPage = "quorel-app://app/index.html";

// Registers the scheme on `context`, serving files of `webRoot` with the
// page's Content-Security-Policy. `webRoot` must outlive the context.
void registerAppScheme(WebKitWebContext* context, const std::filesystem::path& webRoot);

// True for a URI of our own origin.
bool isAppUri(const char* uri);

}  // namespace quorel::host
