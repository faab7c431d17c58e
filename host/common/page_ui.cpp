/*
 * Carries requests from the native side to the page as events and brings the answer to the
 * tracking prompt back. attach() sets the transport; without one, events are dropped and a prompt
 * is dismissed at once. An open prompt and the wish to keep the screen awake are also remembered,
 * so pageRequests() can tell them to a page that did not get the events. mutex_ covers the
 * transport and the open prompt, and send() expects its caller to hold it.
 */
#include "host/common/page_ui.h"

#include <optional>
#include <string>

#include "platform/appevents/app_events.h"
#include "platform/bridge/runtime.h"
#include "platform/consent/prompted_tracking_authorization.h"

namespace quorel::host {

using bridge::Json;

void PageUi::attach(bridge::Transport* transport) {
  std::lock_guard lock(mutex_);
  transport_ = transport;
}

void PageUi::send(const char* event, Json data) {
  // Under the lock, so that a detaching host never sees a send in flight.
  if (transport_) {
    transport_->send(
        Json{{"plugin", bridge::kRuntimePlugin}, {"event", event}, {"data", std::move(data)}});
  }
}

void PageUi::ask(Answer answer) {
  std::unique_lock lock(mutex_);
  if (!transport_) {
    // Released first, so that the answer may call back into this object without a deadlock.
    lock.unlock();
    answer(PromptAnswer::Dismissed);
    return;
  }
  open_ = std::move(answer);
  // A new number for each prompt sent lets a late answer be told from a current one: once prompt 2
  // is open, an answer naming 1 is refused.
  ++prompt_id_;
  send("trackingPrompt", Json{{"prompt", prompt_id_}});
}

void PageUi::setIdleTimerDisabled(bool disabled) {
  std::lock_guard lock(mutex_);
  // Stored even when no transport is there, for pageRequests() to report later.
  keep_awake_ = disabled;
  send("keepScreenAwake", Json{{"awake", disabled}});
}

void PageUi::audioOutputChanged(bool lost, const std::string& output) {
  std::lock_guard lock(mutex_);
  send("audioOutput", Json{{"lost", lost}, {"output", output}});
}

Json PageUi::pageRequests() const {
  std::lock_guard lock(mutex_);
  // Null stands for no open prompt; otherwise this is the number the answer must name.
  return Json{{"trackingPrompt", open_ ? Json(prompt_id_) : Json()},
              {"keepScreenAwake", keep_awake_.load()}};
}

Json PageUi::answerTrackingPrompt(const Json& options) {
  std::optional<PromptAnswer> answer;
  const auto text = options.value("answer", Json());
  if (text == "allow") answer = PromptAnswer::Allow;
  if (text == "askNotToTrack") answer = PromptAnswer::AskNotToTrack;
  if (text == "dismiss") answer = PromptAnswer::Dismissed;
  const auto id = options.value("prompt", Json());
  Answer open;
  {
    std::lock_guard lock(mutex_);
    if (!answer || !open_ || !id.is_number_integer() || id.get<std::int64_t>() != prompt_id_) {
      return Json{{"accepted", false}};
    }
    // The swap empties open_ under the lock, so a second answer to the same prompt is refused and
    // the callback runs once, outside the lock.
    open.swap(open_);
  }
  if (answer_queue_) {
    answer_queue_->async([open = std::move(open), given = *answer] { open(given); });
  } else {
    open(*answer);
  }
  return Json{{"accepted", true}};
}

Json consentSettings(Platform& platform) {
  return Json{
      {"trackingAuthorization",
       std::string(trackingStatusText(platform.trackingAuthorization.status()))},
      {"advertiserIDCollectionEnabled", platform.appEvents.isAdvertiserIDCollectionEnabled()},
      {"autoLogAppEventsEnabled", platform.appEvents.isAutoLogAppEventsEnabled()},
      {"keepScreenAwake", platform.idleTimer.isIdleTimerDisabled()}};
}

}  // namespace quorel::host
