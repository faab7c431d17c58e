#include "app/cookies/quorel_cookies.h"

#include "platform/appevents/app_events.h"
#include "platform/core/console.h"

namespace quorel {
namespace {

const char* statusLine(TrackingAuthorizationStatus status) {
  switch (status) {
    case TrackingAuthorizationStatus::NotDetermined:
      return "ATT Not Determined";
    case TrackingAuthorizationStatus::Restricted:
      return "ATT Restricted";
    case TrackingAuthorizationStatus::Denied:
      return "ATT Denied";
    case TrackingAuthorizationStatus::Authorized:
      return "ATT Authorized";
  }
  return "ATT Unknown";
}

}  // namespace

std::span<const bridge::BridgeMethod<QuorelCookies>> QuorelCookies::bridgeMethods() {
  static constexpr bridge::BridgeMethod<QuorelCookies> kMethods[] = {
      {"setCookieState", &QuorelCookies::setCookieState},
  };
  return kMethods;
}

// The decision is not kept here: every call applies it anew, so a later call
// may reverse an earlier one.
void QuorelCookies::setCookieState(const CallPtr& call) {
  const bool consent = call->getBool("cookieConsentState").value_or(false);
  if (!consent) {
    log("ATT and Cookies are declined by user");
    configureAppEvents(false, false);
  } else {
    // The call does not wait for the user: the prompt may stay up for long.
    app().platform().trackingAuthorization.requestTrackingAuthorization(
        [this](TrackingAuthorizationStatus status) { handleTrackingAuthorization(status, true); });
  }
  call->resolve();
}

void QuorelCookies::handleTrackingAuthorization(TrackingAuthorizationStatus status, bool consent) {
  log(statusLine(status));
  configureAppEvents(status == TrackingAuthorizationStatus::Authorized, consent);
}

void QuorelCookies::configureAppEvents(bool advertiserIDCollectionEnabled,
                                       bool autoLogAppEventsEnabled) {
  AppEvents& events = app().platform().appEvents;
  events.setAdvertiserIDCollectionEnabled(advertiserIDCollectionEnabled);
  // Decided before the setting changes: only the step from off to on
  // activates, and nothing undoes an activation later.
  if (autoLogAppEventsEnabled && !events.isAutoLogAppEventsEnabled()) {
    app().mainQueue().async([this, &events] {
      events.activateApp();
      log("Facebook: Activated app");
    });
  }
  events.setAutoLogAppEventsEnabled(autoLogAppEventsEnabled);
  log(std::string("Facebook Auto-Events is:  ") + logWord(events.isAutoLogAppEventsEnabled()));
  log(std::string("Facebook Ad-ID collection is:  ") +
      logWord(events.isAdvertiserIDCollectionEnabled()));
}

}  // namespace quorel
