#include "host/common/url_argument.h"

#include <filesystem>
#include <string_view>

#include "platform/core/file_uri.h"

namespace quorel::host {
namespace {

bool startsWith(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::optional<std::string> urlFromArgument(const std::string& argument) {
  // A launcher may hand over a file as a URL already; the proxy checks it.
  if (startsWith(argument, "quorel:") || startsWith(argument, "file://")) return argument;
  std::error_code ec;
  const auto path = std::filesystem::absolute(argument, ec);
  if (ec || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return fileUri(path);
}

}  // namespace quorel::host
