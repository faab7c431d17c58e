#include "platform/store/cloud_hub.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

namespace quorel::cloud_hub {
namespace {

// The low 16 bits of a clock count writes within one millisecond.
constexpr int kCounterBits = 16;

void createSchema(sqlite::Database& db) {
  // A write touches three small rows in three tables: with small pages, the log
  // frames that a commit must flush are a quarter of the size. Only takes effect
  // when the file is created.
  db.exec("PRAGMA page_size=1024");
  db.exec("PRAGMA journal_mode=WAL");
  sqlite::Transaction transaction(db);
  db.exec(
      // A null value is a tombstone: the deletion has a clock and a writer too.
      "CREATE TABLE IF NOT EXISTS kv("
      " key TEXT PRIMARY KEY NOT NULL, value TEXT, clock INTEGER NOT NULL,"
      " device TEXT NOT NULL) WITHOUT ROWID;"
      // Entries are only ever pruned from the old end, so a plain rowid keeps
      // growing without AUTOINCREMENT's extra table to write.
      "CREATE TABLE IF NOT EXISTS changes("
      " seq INTEGER PRIMARY KEY, key TEXT NOT NULL, device TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS cursors("
      " device TEXT PRIMARY KEY NOT NULL, seq INTEGER NOT NULL) WITHOUT ROWID;"
      // One row: the hub's clock, and what the live keys take up (kept by
      // triggers, so that a write checks the limits without a scan). One row
      // means one page more per commit, not three.
      "CREATE TABLE IF NOT EXISTS hub(id INTEGER PRIMARY KEY CHECK (id = 1),"
      " clock INTEGER NOT NULL, keys INTEGER NOT NULL, bytes INTEGER NOT NULL);"
      "INSERT OR IGNORE INTO hub VALUES(1, 0, 0, 0);"
      "CREATE TRIGGER IF NOT EXISTS kv_usage_insert AFTER INSERT ON kv BEGIN"
      " UPDATE hub SET keys = keys + (NEW.value IS NOT NULL),"
      "  bytes = bytes + CASE WHEN NEW.value IS NULL THEN 0 ELSE"
      "   length(CAST(NEW.key AS BLOB)) + length(CAST(NEW.value AS BLOB)) END"
      " WHERE id = 1; END;"
      "CREATE TRIGGER IF NOT EXISTS kv_usage_update AFTER UPDATE ON kv BEGIN"
      " UPDATE hub SET keys = keys - (OLD.value IS NOT NULL) + (NEW.value IS NOT NULL),"
      "  bytes = bytes"
      "   - CASE WHEN OLD.value IS NULL THEN 0 ELSE"
      "      length(CAST(OLD.key AS BLOB)) + length(CAST(OLD.value AS BLOB)) END"
      "   + CASE WHEN NEW.value IS NULL THEN 0 ELSE"
      "      length(CAST(NEW.key AS BLOB)) + length(CAST(NEW.value AS BLOB)) END"
      " WHERE id = 1; END;");
  transaction.commit();
}

}  // namespace

std::filesystem::path fileIn(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  return dir / kFileName;
}

sqlite::Database& configure(sqlite::Database& db, const char* synchronous) {
  createSchema(db);
  db.exec(std::string("PRAGMA synchronous=") + synchronous);
  // A short log is checkpointed often and then written over from its start: a
  // commit rarely has to grow the file, which costs a second flush.
  db.exec("PRAGMA wal_autocheckpoint=64");
  return db;
}

std::int64_t wallClockTicks() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return static_cast<std::int64_t>(ms) << kCounterBits;
}

std::int64_t latestAcceptableClock() {
  return wallClockTicks() + (kMaxClockSkewMs << kCounterBits);
}

std::int64_t advanceClock(sqlite::Statement& advance, std::int64_t atLeast) {
  const std::int64_t latest = latestAcceptableClock();
  // A clock far beyond the present (merged before such clocks were refused) is
  // pulled back to the latest acceptable one; a clock only a little past it,
  // pushed there by many writes in one millisecond, keeps counting up, so every
  // write still gets a clock of its own.
  const std::int64_t farBeyond = latest + (kMaxClockSkewMs << kCounterBits);
  sqlite::ResetOnExit rewind(advance);
  advance.bind(1, std::min(atLeast, latest)).bind(2, latest).bind(3, farBeyond);
  if (!advance.step()) throw std::runtime_error("the hub has lost its clock row");
  return advance.integer(0);
}

std::int64_t advanceClock(sqlite::Database& db, std::int64_t atLeast) {
  sqlite::Statement advance(db, kAdvanceClockSql);
  return advanceClock(advance, atLeast);
}

std::int64_t changeLogHead(sqlite::Database& db) {
  sqlite::Statement head(db, "SELECT COALESCE(MAX(seq), 0) FROM changes");
  return head.step() ? head.integer(0) : 0;
}

}  // namespace quorel::cloud_hub
