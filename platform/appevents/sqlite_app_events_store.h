#pragma once

#include <filesystem>
#include <memory>

#include "platform/appevents/app_events_store.h"

namespace quorel {

// The outbox file in the data directory.
std::filesystem::path appEventsFile(const std::filesystem::path& dataDir);

// The settings and the outbox (its newest `limit` events) in one SQLite
// database; each write is committed before it returns. Throws sqlite::Error or
// std::filesystem::filesystem_error when the file cannot be opened or made.
std::unique_ptr<AppEventsStore> openSqliteAppEventsStore(const std::filesystem::path& file,
                                                         std::size_t limit = kOutboxLimit);

}  // namespace quorel
