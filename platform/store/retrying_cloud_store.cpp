/*
 * Answers calls on the cloud store whether or not its hub is open yet. Each call hands kept_->use
 * two functions: one works on the open store, the other on the writes kept until then. writeInto
 * later replays those writes into the real store and makes the exchange that was asked for
 * meanwhile.
 */
#include "platform/store/retrying_cloud_store.h"

namespace quorel {

void KeptCloudWrites::writeInto(CloudStore& store, std::uint64_t after) const {
  writes.forEachSince(after, [&store](const std::string& key, const auto& value) {
    if (value) {
      store.setString(key, *value);
    } else {
      store.remove(key);
    }
  });
  // Runs after the loop so the exchange finds the kept writes in the store. An ask noted at 5 goes
  // through when `after` is 4 and is skipped when it is 5.
  if (synchronizeAskedAt > after) store.synchronize();
}

RetryingCloudStore::RetryingCloudStore(Open open, MainQueue& queue, StoreWatch watch)
    : kept_(KeptUntilOpen<CloudStore, KeptCloudWrites>::start(
          [open = std::move(open), self = static_cast<const CloudStore*>(this)] {
            // kept_ is not set yet during the first try, so `open` may keep this address but must
            // not call through it.
            return open(*self);
          },
          queue, std::move(watch))) {}

std::optional<std::string> RetryingCloudStore::stringForKey(std::string_view key) const {
  return kept_->use([key](CloudStore& store) { return store.stringForKey(key); },
                    [this, key](KeptCloudWrites& kept) -> std::optional<std::string> {
                      // An entry with an empty value is a kept removal: it reads as missing, but
                      // without the log line.
                      if (const auto* entry = kept.writes.find(key)) return entry->value;
                      kept_->logUnansweredRead(key);
                      return std::nullopt;
                    });
}

void RetryingCloudStore::setString(std::string_view key, std::string_view value) {
  kept_->use([&](CloudStore& store) { store.setString(key, value); },
             [&](KeptCloudWrites& kept) { kept.writes.write(key, std::string(value)); });
}

void RetryingCloudStore::remove(std::string_view key) {
  kept_->use([key](CloudStore& store) { store.remove(key); },
             [key](KeptCloudWrites& kept) { kept.writes.write(key, std::nullopt); });
}

bool RetryingCloudStore::synchronize() {
  return kept_->use([](CloudStore& store) { return store.synchronize(); },
                    [](KeptCloudWrites& kept) {
                      kept.synchronizeAskedAt = kept.writes.mark();
                      return false;
                    });
}

std::map<std::string, std::string> RetryingCloudStore::dictionaryRepresentation() const {
  return kept_->use([](CloudStore& store) { return store.dictionaryRepresentation(); },
                    [this](KeptCloudWrites& kept) {
                      kept_->logPartialListing();
                      return kept.writes.values();
                    });
}

}  // namespace quorel
