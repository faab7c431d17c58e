#pragma once

#include <functional>

namespace quorel {

// What the user did with the tracking prompt.
enum class PromptAnswer {
  Allow,
  AskNotToTrack,
  Dismissed,  // closed without choosing, or nobody could be asked: nothing is remembered
};

// The host's way of asking the user (a dialog in the desktop app, the page in a
// browser). Any thread may ask; `answer` is called once, on the host's thread.
class TrackingPrompt {
 public:
  using Answer = std::function<void(PromptAnswer)>;
  virtual ~TrackingPrompt() = default;
  virtual void ask(Answer answer) = 0;
};

// A host that cannot ask anyone (the command-line tool): every prompt is
// dismissed at once, on the caller's thread.
class NoTrackingPrompt final : public TrackingPrompt {
 public:
  void ask(Answer answer) override { answer(PromptAnswer::Dismissed); }
};

}  // namespace quorel
