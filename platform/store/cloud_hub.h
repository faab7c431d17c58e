#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/store/sqlite.h"

// The shared SQLite hub of the cloud store: its schema and its clock, used by
// the store's own writes and by the folder sync's merges alike.
namespace quorel::cloud_hub {

inline constexpr const char* kFileName = "hub.sqlite3";
inline constexpr const char* kDoorbellFileName = "doorbell";

// The hub file in `dir`, creating the directory when missing.
std::filesystem::path fileIn(const std::filesystem::path& dir);

// Creates the schema when missing and sets the connection's durability:
// "FULL" for connections whose commits answer a caller, "NORMAL" for those whose
// work can be redone.
sqlite::Database& configure(sqlite::Database& db, const char* synchronous);

// The wall clock as a hybrid logical clock: milliseconds, with the low bits
// left for counting writes within one millisecond.
std::int64_t wallClockTicks();

// The latest clock a write may carry: the present plus the skew that clocks of
// machines kept in step by time servers stay well within. A clock beyond it
// would win every later write for as long as it lasts, so none is merged.
inline constexpr std::int64_t kMaxClockSkewMs = 10 * 60 * 1000;
std::int64_t latestAcceptableClock();

// Moves the hub's clock past both its last value and `atLeast`, and returns the
// new value. Inside the caller's write transaction, so every process on this hub
// draws from one strictly growing clock that also stays ahead of merged writes.
// A hub clock beyond the latest acceptable one (merged before such clocks were
// refused) is taken back to it rather than carried on towards overflow.
inline constexpr const char* kAdvanceClockSql =
    "UPDATE hub SET clock = max(CASE WHEN clock > ?3 THEN ?2 ELSE clock END + 1, ?1)"
    " WHERE id = 1 RETURNING clock";
std::int64_t advanceClock(sqlite::Statement& advance, std::int64_t atLeast);
std::int64_t advanceClock(sqlite::Database& db, std::int64_t atLeast);

// The newest change-log position; 0 for an empty log.
std::int64_t changeLogHead(sqlite::Database& db);

}  // namespace quorel::cloud_hub
