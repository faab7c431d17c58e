#include "app/cookies/quorel_cookies.h"

namespace quorel {

std::span<const bridge::BridgeMethod<QuorelCookies>> QuorelCookies::bridgeMethods() {
  static constexpr bridge::BridgeMethod<QuorelCookies> kMethods[] = {
      {"setCookieState", &QuorelCookies::setCookieState},
  };
  return kMethods;
}

void QuorelCookies::setCookieState(const CallPtr& call) { call->failNotImplemented(); }

}  // namespace quorel
