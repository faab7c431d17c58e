#pragma once

#include <memory>
#include <vector>

#include "host/common/service_installers.h"
#include "platform/consent/tracking_authorization.h"
#include "platform/consent/tracking_prompt.h"

namespace quorel::testing {

// A prompt the test answers when it wants to: every ask waits in `open` until
// answer() is called.
class ScriptedPrompt final : public TrackingPrompt {
 public:
  void ask(Answer answer) override {
    ++asked;
    open.push_back(std::move(answer));
  }
  // Answers the oldest open prompt.
  void answer(PromptAnswer answer) {
    Answer first = std::move(open.front());
    open.erase(open.begin());
    first(answer);
  }
  int asked = 0;
  std::vector<Answer> open;
};

// A tracking request that completes at once with a status the test chooses,
// including numbers the platform does not name.
class FixedTrackingAuthorization final : public TrackingAuthorization {
 public:
  explicit FixedTrackingAuthorization(int status) : status_(status) {}
  TrackingAuthorizationStatus status() const override {
    return static_cast<TrackingAuthorizationStatus>(status_);
  }
  void requestTrackingAuthorization(Completion completion) override {
    ++requests;
    completion(status());
  }
  int requests = 0;

 private:
  int status_;
};

// The app's own consent services (answer file, SQLite outbox in the test's
// directories) asking through `prompt`.
inline std::vector<host::ServiceInstaller> consentServicesWith(
    std::shared_ptr<TrackingPrompt> prompt) {
  return {[prompt](host::ServiceContext& context) { context.services.trackingPrompt = prompt; },
          host::installConsentServices};
}

}  // namespace quorel::testing
