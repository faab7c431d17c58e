#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/consent/tracking_authorization.h"
#include "platform/consent/tracking_prompt.h"

namespace quorel {

// The file in the configuration directory that keeps the user's answer.
std::filesystem::path trackingAnswerFile(const std::filesystem::path& configDir);
// Forgets the answer, so that the next request asks again. True when there was
// one to forget; throws std::filesystem::filesystem_error when it cannot be
// removed.
bool forgetTrackingAnswer(const std::filesystem::path& configDir);

// Asks through the host's prompt while the status is not determined and keeps
// the answer, in a file when it has one (so the prompt appears once per user
// until the file is removed), else for this run only. Requests that arrive
// while the prompt is up wait for its answer instead of opening a second one.
class PromptedTrackingAuthorization final : public TrackingAuthorization {
 public:
  // Runs a completion where the host wants answers that are already known
  // (its main queue); none: at once, on the caller's thread.
  using Deliver = std::function<void(std::function<void()>)>;

  // `answerFile` empty: the answer is kept in memory only. A missing or
  // unreadable file counts as not determined. Answers from the prompt are
  // handed on on the prompt's thread.
  PromptedTrackingAuthorization(std::shared_ptr<TrackingPrompt> prompt,
                                std::optional<std::filesystem::path> answerFile = std::nullopt,
                                Deliver deliverKnown = {});

  TrackingAuthorizationStatus status() const override;
  void requestTrackingAuthorization(Completion completion) override;

 private:
  void answered(PromptAnswer answer);

  std::shared_ptr<TrackingPrompt> prompt_;
  std::optional<std::filesystem::path> file_;
  Deliver deliver_known_;
  mutable std::mutex mutex_;
  TrackingAuthorizationStatus status_ = TrackingAuthorizationStatus::NotDetermined;
  std::vector<Completion> waiting_;  // non-empty while the prompt is up
};

// The text a status is kept as, and back; nothing for a text that is none.
std::string_view trackingStatusText(TrackingAuthorizationStatus status);
std::optional<TrackingAuthorizationStatus> trackingStatusFromText(std::string_view text);

}  // namespace quorel
