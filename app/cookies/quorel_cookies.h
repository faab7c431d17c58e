#pragma once

#include <span>
#include <string>

#include "app/quorel_plugin.h"

namespace quorel {

// Turns the user's cookie and tracking consent into the tracking request and the app-events settings.
class QuorelCookies final : public QuorelPlugin, public bridge::PluginClass<QuorelCookies> {
 public:
  static constexpr const char* kClassName = "QuorelCookies";
  static std::span<const bridge::BridgeMethod<QuorelCookies>> bridgeMethods();

  using QuorelPlugin::QuorelPlugin;

  // Bridge methods, in declaration order.
  void setCookieState(const CallPtr& call);
};

}  // namespace quorel
