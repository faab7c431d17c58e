/*
 * Stands in for a store that may open late: each operation hands KeptUntilOpen one action for the
 * opened store and one for the events and settings kept in memory. Settings and events draw on one
 * counter, which lets writeInto copy only what was recorded after a given point.
 */
#include "platform/appevents/retrying_app_events_store.h"

namespace quorel {

// With events numbered 1, 2 and 4, settings numbered 3 and `after` at 2, this writes the settings
// and event 4. Settings may go first because each event carries its own copy of them.
void KeptAppEvents::writeInto(AppEventsStore& store, std::uint64_t after) const {
  if (settings && settingsAt > after) store.saveSettings(*settings);
  for (const auto& [number, event] : events) {
    if (number > after) store.append(event);
  }
}

RetryingAppEventsStore::RetryingAppEventsStore(Open open, MainQueue& queue, StoreWatch watch)
    : kept_(KeptUntilOpen<AppEventsStore, KeptAppEvents>::start(std::move(open), queue,
                                                                std::move(watch))) {}

bool RetryingAppEventsStore::isOpen() const {
  return kept_->store() != nullptr;
}

std::optional<AppEventsConfiguration> RetryingAppEventsStore::loadSettings() {
  return kept_->use([](AppEventsStore& store) { return store.loadSettings(); },
                    [](KeptAppEvents& kept) { return kept.settings; });
}

void RetryingAppEventsStore::saveSettings(const AppEventsConfiguration& settings) {
  kept_->use([&](AppEventsStore& store) { store.saveSettings(settings); },
             [&](KeptAppEvents& kept) {
               kept.settings = settings;
               // Only the latest settings are kept, and their fresh number makes a later writeInto
               // count them as new.
               kept.settingsAt = ++kept.lastNumber;
             });
}

std::int64_t RetryingAppEventsStore::append(const AppEvent& event) {
  return kept_->use([&](AppEventsStore& store) { return store.append(event); },
                    [&](KeptAppEvents& kept) {
                      const std::uint64_t number = ++kept.lastNumber;
                      kept.events.emplace_back(number, event);
                      while (kept.events.size() > kOutboxLimit) kept.events.pop_front();
                      // This is the event's position in the kept list, matching what events()
                      // shows for it; the opened store assigns its own number when the event is
                      // written there.
                      return static_cast<std::int64_t>(kept.events.size());
                    });
}

std::vector<AppEvent> RetryingAppEventsStore::events() {
  return kept_->use([](AppEventsStore& store) { return store.events(); },
                    [this](KeptAppEvents& kept) {
                      kept_->log(kept_->what() +
                                 " not open yet: only this run's events are listed; earlier ones "
                                 "may exist on disk");
                      std::vector<AppEvent> listed;
                      for (const auto& [number, event] : kept.events) {
                        listed.push_back(event);
                        // Renumbered by position, because settings use up numbers too: events kept
                        // as 1 and 3 are listed as 1 and 2.
                        listed.back().sequence = static_cast<std::int64_t>(listed.size());
                      }
                      return listed;
                    });
}

}  // namespace quorel
