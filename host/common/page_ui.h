#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/bridge/json.h"
#include "platform/bridge/transport.h"
#include "platform/consent/tracking_prompt.h"
#include "platform/core/main_queue.h"
#include "platform/platform.h"
#include "platform/ui/idle_timer.h"

namespace quorel::host {

// What the page does for the native side where no window of ours exists (the
// browser host): it shows the tracking prompt and holds a screen wake lock.
// Requests reach the page as runtime events ("trackingPrompt",
// "keepScreenAwake"); a page that connects later asks for what is pending
// ("pageRequests"); the user's answer comes back as the runtime call
// "answerTrackingPrompt". With no page attached nobody can be asked: the
// prompt is dismissed at once and the wake lock only remembered.
class PageUi final : public TrackingPrompt, public IdleTimer {
 public:
  // The transport stays until detached; any thread.
  void attach(bridge::Transport* transport);
  // Where the user's answer is handed on, as the desktop's dialog answers on
  // its main thread: work the answer queues there then runs after it. Set
  // before the first prompt; without one the answer is handed on at once.
  void answerOn(MainQueue* queue) { answer_queue_ = queue; }

  void ask(Answer answer) override;
  void setIdleTimerDisabled(bool disabled) override;
  bool isIdleTimerDisabled() const override { return keep_awake_.load(); }

  // The runtime calls of the page, on the call thread: their result objects.
  bridge::Json pageRequests() const;
  // Options {"prompt": id, "answer": "allow" | "askNotToTrack" | "dismiss"}.
  // {"accepted": false} for a prompt that is no longer open or an answer
  // that is none of these.
  bridge::Json answerTrackingPrompt(const bridge::Json& options);

  // The runtime event "audioOutput" {"lost", "output"}: the sound went only
  // to the stand-in since its output was lost, or is back. Any thread.
  void audioOutputChanged(bool lost, const std::string& output);

 private:
  void send(const char* event, bridge::Json data);

  mutable std::mutex mutex_;
  bridge::Transport* transport_ = nullptr;
  MainQueue* answer_queue_ = nullptr;
  Answer open_;  // the prompt's answer while it is up
  std::int64_t prompt_id_ = 0;
  std::atomic<bool> keep_awake_{false};
};

// The runtime call "consentSettings": the kept tracking answer, the two
// app-events settings and whether the screen is kept awake, for a page to show.
bridge::Json consentSettings(Platform& platform);

}  // namespace quorel::host
