#pragma once

#include <functional>

namespace quorel {

// Whether the user lets the app track them, as the app's tracking request
// reports it. Platform values; a status from outside may hold any other
// number, which the app must still handle.
enum class TrackingAuthorizationStatus : int {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  Authorized = 3,
};

// The tracking-authorization request: asks the user once, remembers the answer.
// Any thread may call it.
class TrackingAuthorization {
 public:
  using Completion = std::function<void(TrackingAuthorizationStatus)>;

  virtual ~TrackingAuthorization() = default;

  // The answer known now, without asking.
  virtual TrackingAuthorizationStatus status() const = 0;
  // Shows the prompt when the status is not determined yet and calls
  // `completion` exactly once with the resulting status. The completion runs on
  // whichever thread the answer arrives on (the caller's when it is already
  // known, the host's prompt thread otherwise), never inside a lock of ours.
  virtual void requestTrackingAuthorization(Completion completion) = 0;
};

}  // namespace quorel
