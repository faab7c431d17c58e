/*
 * Answers tracking requests from a remembered status, or through the prompt while there is none.
 * The constructor loads the status from the file; the first request that finds it undetermined
 * opens the prompt, and later ones queue in waiting_ until answered() settles them together.
 * mutex_ guards status_ and waiting_, and is released before the prompt or a completion runs.
 */
#include "platform/consent/prompted_tracking_authorization.h"

#include <fstream>
#include <string>

#include "platform/core/atomic_file.h"

namespace quorel {
namespace {

// Longer than any status text: a bigger file is not ours and is not read whole.
constexpr std::size_t kMaxAnswerBytes = 64;

std::optional<TrackingAuthorizationStatus> readAnswer(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxAnswerBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short file ends the read early and sets the stream's fail state, so gcount decides what was
  // read. "denied\n" gives 7 bytes, trimmed to "denied".
  text.resize(static_cast<std::size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return trackingStatusFromText(text);
}

}  // namespace

std::filesystem::path trackingAnswerFile(const std::filesystem::path& configDir) {
  return configDir / "tracking-authorization";
}

bool forgetTrackingAnswer(const std::filesystem::path& configDir) {
  const bool removed = std::filesystem::remove(trackingAnswerFile(configDir));
  // Makes the removal survive a power loss. The file is read only in the constructor, so an object
  // that already exists keeps its status.
  if (removed) syncDirectory(configDir);
  return removed;
}

// These texts are also the file format: after a change to one, files holding the old text read as
// not determined and the user is asked again.
std::string_view trackingStatusText(TrackingAuthorizationStatus status) {
  switch (status) {
    case TrackingAuthorizationStatus::NotDetermined:
      return "not-determined";
    case TrackingAuthorizationStatus::Restricted:
      return "restricted";
    case TrackingAuthorizationStatus::Denied:
      return "denied";
    case TrackingAuthorizationStatus::Authorized:
      return "authorized";
  }
  // Reached by a number outside the enum. trackingStatusFromText does not accept this text back.
  return "unknown";
}

std::optional<TrackingAuthorizationStatus> trackingStatusFromText(std::string_view text) {
  for (auto status :
       {TrackingAuthorizationStatus::NotDetermined, TrackingAuthorizationStatus::Restricted,
        TrackingAuthorizationStatus::Denied, TrackingAuthorizationStatus::Authorized}) {
    if (text == trackingStatusText(status)) return status;
  }
  return std::nullopt;
}

PromptedTrackingAuthorization::PromptedTrackingAuthorization(
    std::shared_ptr<TrackingPrompt> prompt, std::optional<std::filesystem::path> answerFile,
    Deliver deliverKnown)
    : prompt_(prompt ? std::move(prompt) : std::make_shared<NoTrackingPrompt>()),
      file_(std::move(answerFile)),
      deliver_known_(std::move(deliverKnown)) {
  if (file_) status_ = readAnswer(*file_).value_or(TrackingAuthorizationStatus::NotDetermined);
}

TrackingAuthorizationStatus PromptedTrackingAuthorization::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void PromptedTrackingAuthorization::requestTrackingAuthorization(Completion completion) {
  TrackingAuthorizationStatus known;
  {
    std::lock_guard lock(mutex_);
    known = status_;
    // Checking and queuing under one lock means a request either joins the waiting list before
    // answered() empties it or sees the status that answered() left.
    if (known == TrackingAuthorizationStatus::NotDetermined) {
      waiting_.push_back(std::move(completion));
      // Someone else's request has the prompt up: its answer is ours too.
      if (waiting_.size() > 1) return;
    }
  }
  if (known != TrackingAuthorizationStatus::NotDetermined) {
    if (deliver_known_) {
      deliver_known_([completion = std::move(completion), known] { completion(known); });
    } else {
      completion(known);
    }
    return;
  }
  // Called without the lock, because a prompt may answer inside ask, as NoTrackingPrompt does, and
  // answered() locks the mutex again. The callback holds a plain this, so the object must outlive
  // the prompt.
  prompt_->ask([this](PromptAnswer answer) { answered(answer); });
}

void PromptedTrackingAuthorization::answered(PromptAnswer answer) {
  std::vector<Completion> waiting;
  TrackingAuthorizationStatus status;
  {
    std::lock_guard lock(mutex_);
    if (answer == PromptAnswer::Allow) status_ = TrackingAuthorizationStatus::Authorized;
    if (answer == PromptAnswer::AskNotToTrack) status_ = TrackingAuthorizationStatus::Denied;
    status = status_;
    // Emptied after a dismissal too: the waiters get NotDetermined, and the next request is again
    // the first in the list and reopens the prompt.
    waiting.swap(waiting_);
    // A file that cannot be written still leaves the answer in force for this
    // run; the prompt then comes again on the next launch.
    if (file_ && status != TrackingAuthorizationStatus::NotDetermined) {
      std::error_code ec;
      std::filesystem::create_directories(file_->parent_path(), ec);
      writeFileAtomically(*file_, std::string(trackingStatusText(status)) + "\n");
    }
  }
  // Runs unlocked, so a completion may call status() or make a new request.
  for (auto& completion : waiting) completion(status);
}

}  // namespace quorel
