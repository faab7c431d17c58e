#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "platform/appevents/app_events.h"

namespace quorel {

// Where the app-events settings and the outbox are kept. Called under the
// owner's lock only.
class AppEventsStore {
 public:
  virtual ~AppEventsStore() = default;
  // False while the file behind it has not opened yet: what loadSettings gives
  // then is only what this run saved.
  virtual bool isOpen() const { return true; }
  // The settings saved before, if any.
  virtual std::optional<AppEventsConfiguration> loadSettings() = 0;
  virtual void saveSettings(const AppEventsConfiguration& settings) = 0;
  // Appends the event and gives it its sequence number; drops the oldest
  // events past the store's limit.
  virtual std::int64_t append(const AppEvent& event) = 0;
  virtual std::vector<AppEvent> events() = 0;
};

// The outbox keeps this many events: years of launches, and never an unbounded
// file.
inline constexpr std::size_t kOutboxLimit = 10000;

// Kept for this run only (tests, and where the data directory cannot be used).
std::unique_ptr<AppEventsStore> makeMemoryAppEventsStore();

}  // namespace quorel
