#include "host/common/url_argument.h"

#include <cctype>
#include <filesystem>
#include <string_view>

namespace quorel::host {
namespace {

bool startsWith(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Bytes that may stand unescaped in the path of a file: URL.
bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

std::optional<std::string> urlFromArgument(const std::string& argument) {
  // A launcher may hand over a file as a URL already; the proxy checks it.
  if (startsWith(argument, "quorel:") || startsWith(argument, "file://")) return argument;
  std::error_code ec;
  const auto path = std::filesystem::absolute(argument, ec);
  if (ec || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::string url = "file://";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : path.string()) {
    if (unreserved(c)) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 15]);
    }
  }
  return url;
}

}  // namespace quorel::host
