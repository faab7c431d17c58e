#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "platform/appevents/app_events_store.h"
#include "platform/core/main_queue.h"
#include "platform/store/kept_until_open.h"

namespace quorel {

// The events and settings recorded while the outbox was not open, each
// numbered in the order recorded; they go in once it opens.
struct KeptAppEvents {
  std::deque<std::pair<std::uint64_t, AppEvent>> events;  // at most kOutboxLimit, the newest
  std::optional<AppEventsConfiguration> settings;
  std::uint64_t settingsAt = 0;
  std::uint64_t lastNumber = 0;

  void writeInto(AppEventsStore& store, std::uint64_t after) const;
  std::uint64_t last() const { return lastNumber; }
  std::size_t size() const { return events.size() + (settings ? 1 : 0); }
};

// The outbox in front of a file that may not open at once (see KeptUntilOpen).
// Until it opens, the events are kept in memory in their order with their time
// and settings, and are appended to the file when it opens; the outbox lists
// only this run's events meanwhile, numbered from 1, and the log says that
// earlier ones may be on disk.
class RetryingAppEventsStore final : public AppEventsStore {
 public:
  using Open = std::function<std::unique_ptr<AppEventsStore>()>;

  // Tries the open at once; if it fails, again on `queue` (see StoreWatch).
  RetryingAppEventsStore(Open open, MainQueue& queue, StoreWatch watch);

  bool isOpen() const override;
  std::optional<AppEventsConfiguration> loadSettings() override;
  void saveSettings(const AppEventsConfiguration& settings) override;
  std::int64_t append(const AppEvent& event) override;
  std::vector<AppEvent> events() override;

  std::shared_ptr<const StoreAvailabilitySource> availability() const { return kept_; }

 private:
  std::shared_ptr<KeptUntilOpen<AppEventsStore, KeptAppEvents>> kept_;
};

}  // namespace quorel
