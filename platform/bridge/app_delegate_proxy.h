#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorel {

// What the platform hands over with a URL or a user activity: string-keyed
// values.
using LaunchOptions = std::map<std::string, std::string>;

// A user activity handed over for continuation (a hand-off from another
// device). No desktop source delivers one yet; the forwarding is in place.
struct UserActivity {
  std::string activityType;
  std::map<std::string, std::string> userInfo;
};

// Called with the objects to restore, or with none.
using RestorationHandler = std::function<void(std::optional<std::vector<std::string>>)>;

// The bridge runtime's application-delegate proxy: the application delegate
// hands it URLs and user activities unchanged, and its answer is the
// delegate's.
class ApplicationDelegateProxy {
 public:
  virtual ~ApplicationDelegateProxy() = default;
  virtual bool openUrl(const std::string& url, const LaunchOptions& options) = 0;
  virtual bool continueUserActivity(const UserActivity& activity,
                                    RestorationHandler restorationHandler) = 0;
};

}  // namespace quorel
