#pragma once

#include <span>
#include <string>

#include "app/quorel_plugin.h"
#include "platform/consent/tracking_authorization.h"

namespace quorel {

// Turns the user's cookie and tracking consent into the tracking request and the app-events
// settings.
class QuorelCookies final : public QuorelPlugin, public bridge::PluginClass<QuorelCookies> {
 public:
  static constexpr const char* kClassName = "QuorelCookies";
  static std::span<const bridge::BridgeMethod<QuorelCookies>> bridgeMethods();

  using QuorelPlugin::QuorelPlugin;

  // Bridge methods, in declaration order.
  void setCookieState(const CallPtr& call);

  // Runs when the tracking request completes, on whichever thread it completes.
  void handleTrackingAuthorization(TrackingAuthorizationStatus status, bool consent);
  // Applies the two app-events settings; activates the app (on the main queue)
  // only when automatic logging goes from off to on.
  void configureAppEvents(bool advertiserIDCollectionEnabled, bool autoLogAppEventsEnabled);
};

}  // namespace quorel
