/*
 * Turns a request path into a file of the web root and supplies the content type and security
 * policy to serve it with. The path is checked twice: first as text, segment by segment, then on
 * disk after symbolic links are resolved. A failure at either stage gives nothing, without saying
 * which.
 */
#include "host/common/web_root.h"

#include <algorithm>
#include <map>
#include <system_error>

namespace quorel::host {

std::optional<std::filesystem::path> resolveWebFile(const std::filesystem::path& webRoot,
                                                    std::string_view requestPath) {
  // Cut before the test for an empty path, so that "/?x=1" still names index.html.
  if (auto cut = requestPath.find_first_of("?#"); cut != std::string_view::npos) {
    requestPath = requestPath.substr(0, cut);
  }
  if (requestPath.empty() || requestPath == "/") requestPath = "/index.html";
  if (requestPath.front() != '/') return std::nullopt;
  std::filesystem::path relative;
  std::string_view rest = requestPath.substr(1);
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    // A trailing or doubled slash leaves an empty segment, so "/docs/" is refused. Percent signs
    // are refused because nothing here decodes them.
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find_first_of("%\\:") != std::string_view::npos ||
        segment.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    relative /= std::string(segment);
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  std::error_code ec;
  const auto root = std::filesystem::canonical(webRoot, ec);
  if (ec) return std::nullopt;
  // Fails for a file that does not exist, and otherwise gives the real location with all links
  // resolved.
  const auto file = std::filesystem::canonical(root / relative, ec);
  if (ec || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  // Symbolic links inside the root must not lead out of it.
  auto [rootEnd, fileIt] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  // Compared by whole path components: with the root /srv/web, the file /srv/web2/a.js stops at
  // "web" against "web2" and is refused.
  if (rootEnd != root.end()) return std::nullopt;
  return file;
}

std::string contentTypeFor(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".wav", "audio/wav"},
      {".mid", "audio/midi"},
      {".pdf", "application/pdf"},
      {".txt", "text/plain; charset=utf-8"},
      {".ts", "text/plain; charset=utf-8"},
  };
  // The lookup is case-sensitive: ".PNG" gets the general binary type.
  auto it = kTypes.find(file.extension().string());
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::string contentSecurityPolicy(std::string_view connectSources) {
  std::string csp =
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
      "font-src 'self'; media-src 'self'; object-src 'none'; base-uri 'none'; "
      "form-action 'none'; frame-ancestors 'none'; connect-src ";
  // The policy text ends in an open connect-src, which this completes.
  csp += connectSources.empty() ? "'none'" : connectSources;
  return csp;
}

}  // namespace quorel::host
