/*
 * Answers calls on the local defaults whether or not their file is open yet. Each call hands
 * kept_->use one function for the open store and one for the writes kept so far. Those writes
 * reach the real store through writeInto, which passes on what came after a given number.
 */
#include "platform/store/retrying_local_defaults.h"

namespace quorel {

void KeptDefaults::writeInto(LocalDefaults& store, std::uint64_t after) const {
  writes.forEachSince(after, [&store](const std::string& key, const auto& value) {
    // No value stands for a kept removal. It has to be passed on too, since the file may hold the
    // key from before.
    if (value) {
      store.set(key, *value);
    } else {
      store.remove(key);
    }
  });
}

RetryingLocalDefaults::RetryingLocalDefaults(Open open, MainQueue& queue, StoreWatch watch)
    : kept_(KeptUntilOpen<LocalDefaults, KeptDefaults>::start(std::move(open), queue,
                                                              std::move(watch))) {}

std::optional<DefaultsValue> RetryingLocalDefaults::objectForKey(std::string_view key) const {
  return kept_->use([key](LocalDefaults& store) { return store.objectForKey(key); },
                    [this, key](KeptDefaults& kept) -> std::optional<DefaultsValue> {
                      if (const auto* entry = kept.writes.find(key)) return entry->value;
                      kept_->logUnansweredRead(key);
                      return std::nullopt;
                    });
}

void RetryingLocalDefaults::set(std::string_view key, const DefaultsValue& value) {
  kept_->use([&](LocalDefaults& store) { store.set(key, value); },
             [&](KeptDefaults& kept) { kept.writes.write(key, value); });
}

void RetryingLocalDefaults::remove(std::string_view key) {
  kept_->use([key](LocalDefaults& store) { store.remove(key); },
             [key](KeptDefaults& kept) { kept.writes.write(key, std::nullopt); });
}

bool RetryingLocalDefaults::synchronize() {
  // Nothing is noted for later here: KeptDefaults holds values and removals only, so writeInto
  // never calls synchronize.
  return kept_->use([](LocalDefaults& store) { return store.synchronize(); },
                    [](KeptDefaults&) { return false; });
}

std::map<std::string, DefaultsValue> RetryingLocalDefaults::dictionaryRepresentation() const {
  return kept_->use([](LocalDefaults& store) { return store.dictionaryRepresentation(); },
                    [this](KeptDefaults& kept) {
                      // Keys that only the file holds are absent from this listing.
                      kept_->logPartialListing();
                      return kept.writes.values();
                    });
}

}  // namespace quorel
