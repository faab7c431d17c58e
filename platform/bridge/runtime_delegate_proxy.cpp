#include "platform/bridge/runtime_delegate_proxy.h"

#include <cctype>
#include <filesystem>

namespace quorel::bridge {
namespace {

bool startsWith(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

bool RuntimeDelegateProxy::openUrl(const std::string& url, const LaunchOptions& options) {
  bool openable = startsWith(url, "quorel:");
  if (startsWith(url, "file://")) {
    std::error_code ec;
    const std::filesystem::path path(percentDecoded(std::string_view(url).substr(7)));
    openable = std::filesystem::is_regular_file(path, ec);
  }
  if (!openable) return false;
  Json data{{"url", url}};
  if (!options.empty()) data["options"] = options;
  runtime_.notifyListeners(kRuntimePlugin, "appUrlOpen", data);
  return true;
}

bool RuntimeDelegateProxy::continueUserActivity(const UserActivity& activity,
                                                RestorationHandler restorationHandler) {
  runtime_.notifyListeners(
      kRuntimePlugin, "appUserActivity",
      {{"activityType", activity.activityType}, {"userInfo", activity.userInfo}});
  // The page restores its own state; there are no native objects to hand back.
  if (restorationHandler) restorationHandler(std::nullopt);
  return true;
}

}  // namespace quorel::bridge
