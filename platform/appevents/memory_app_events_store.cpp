/*
 * Holds the settings and the newest events in plain members, so they vanish with the object. It
 * has no lock of its own and relies on the caller's.
 */
#include <deque>

#include "platform/appevents/app_events_store.h"

namespace quorel {
namespace {

class MemoryAppEventsStore final : public AppEventsStore {
 public:
  std::optional<AppEventsConfiguration> loadSettings() override { return settings_; }
  void saveSettings(const AppEventsConfiguration& settings) override { settings_ = settings; }
  std::int64_t append(const AppEvent& event) override {
    events_.push_back(event);
    // The incoming sequence is overwritten. Numbers continue after a drop: with 10001 events
    // appended, the oldest left is number 2.
    events_.back().sequence = ++last_;
    while (events_.size() > kOutboxLimit) events_.pop_front();
    return last_;
  }
  std::vector<AppEvent> events() override { return {events_.begin(), events_.end()}; }

 private:
  std::optional<AppEventsConfiguration> settings_;
  std::deque<AppEvent> events_;
  std::int64_t last_ = 0;
};

}  // namespace

std::unique_ptr<AppEventsStore> makeMemoryAppEventsStore() {
  return std::make_unique<MemoryAppEventsStore>();
}

}  // namespace quorel
