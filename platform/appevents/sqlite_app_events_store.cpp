/*
 * Keeps the settings and the outbox in two SQLite tables, through statements prepared once in the
 * constructor and rewound after each use. Construction order matters: the folder is made, the
 * database opened, the tables created, and only then are the statements prepared. Appending
 * inserts an event and trims the oldest in one transaction, and reading turns rows back into
 * events. The store takes no lock itself, so callers must not overlap.
 */
#include "platform/appevents/sqlite_app_events_store.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "platform/store/sqlite.h"

namespace quorel {
namespace {

// Returns the path so that it can run inside db_'s initialiser: SQLite creates a missing file but
// not its folder.
std::filesystem::path withParent(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  return file;
}

// Returns the database so that the first statement's initialiser can call it; preparing a
// statement fails if its table does not exist yet.
sqlite::Database& prepared(sqlite::Database& db) {
  db.exec("PRAGMA journal_mode=WAL");
  db.exec("PRAGMA synchronous=FULL");
  // The check on id allows a single row, which the upsert replaces on every save.
  db.exec(
      "CREATE TABLE IF NOT EXISTS settings("
      " id INTEGER PRIMARY KEY CHECK (id = 1),"
      " advertiser_id_collection INTEGER NOT NULL,"
      " auto_log_app_events INTEGER NOT NULL)");
  // AUTOINCREMENT keeps SQLite from reusing the numbers of deleted rows, so sequence numbers keep
  // growing.
  db.exec(
      "CREATE TABLE IF NOT EXISTS outbox("
      " sequence INTEGER PRIMARY KEY AUTOINCREMENT,"
      " name TEXT NOT NULL,"
      " time TEXT NOT NULL,"
      " advertiser_id_collection INTEGER NOT NULL,"
      " auto_log_app_events INTEGER NOT NULL,"
      " launch_options TEXT NOT NULL)");
  return db;
}

LaunchOptions optionsFromText(const std::string& text) {
  LaunchOptions options;
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Unparsable text yields a discarded value, which is not an object, so it gives empty options
  // instead of an exception. Below, values that are not strings are skipped.
  if (!json.is_object()) return options;
  for (auto& [key, value] : json.items()) {
    if (value.is_string()) options[key] = value.get<std::string>();
  }
  return options;
}

class SqliteAppEventsStore final : public AppEventsStore {
 public:
  SqliteAppEventsStore(const std::filesystem::path& file, std::size_t limit)
      : limit_(static_cast<std::int64_t>(limit)),
        db_(withParent(file)),
        selectSettings_(prepared(db_),
                        "SELECT advertiser_id_collection, auto_log_app_events FROM settings"),
        upsertSettings_(db_,
                        "INSERT INTO settings(id, advertiser_id_collection, auto_log_app_events)"
                        " VALUES(1, ?1, ?2) ON CONFLICT(id) DO UPDATE SET"
                        " advertiser_id_collection = excluded.advertiser_id_collection,"
                        " auto_log_app_events = excluded.auto_log_app_events"),
        insert_(db_,
                "INSERT INTO outbox(name, time, advertiser_id_collection, auto_log_app_events,"
                " launch_options) VALUES(?1, ?2, ?3, ?4, ?5)"),
        trim_(db_, "DELETE FROM outbox WHERE sequence <= ?1"),
        selectEvents_(db_,
                      "SELECT sequence, name, time, advertiser_id_collection, auto_log_app_events,"
                      " launch_options FROM outbox ORDER BY sequence") {}

  std::optional<AppEventsConfiguration> loadSettings() override {
    sqlite::ResetOnExit rewind(selectSettings_);
    // No row means nothing was ever saved, which the caller must be able to tell from both
    // settings being off.
    if (!selectSettings_.step()) return std::nullopt;
    return AppEventsConfiguration{selectSettings_.integer(0) != 0, selectSettings_.integer(1) != 0};
  }

  void saveSettings(const AppEventsConfiguration& settings) override {
    sqlite::ResetOnExit rewind(upsertSettings_);
    upsertSettings_.bind(1, std::int64_t{settings.advertiserIDCollectionEnabled ? 1 : 0})
        .bind(2, std::int64_t{settings.autoLogAppEventsEnabled ? 1 : 0})
        .run();
  }

  std::int64_t append(const AppEvent& event) override {
    nlohmann::json options = nlohmann::json::object();
    for (const auto& [key, value] : event.launchOptions) options[key] = value;
    // The new event and the removal of old ones take effect together at commit.
    sqlite::Transaction transaction(db_);
    {
      sqlite::ResetOnExit rewind(insert_);
      // The replace handler matters for options holding invalid UTF-8: the bad bytes become
      // replacement characters, where the default handler would throw and the event would not be
      // stored.
      insert_.bind(1, event.name)
          .bind(2, event.time)
          .bind(3, std::int64_t{event.advertiserIDCollectionEnabled ? 1 : 0})
          .bind(4, std::int64_t{event.autoLogAppEventsEnabled ? 1 : 0})
          .bind(5, options.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
          .run();
    }
    // The sequence column is the table's rowid, so this is the number just assigned.
    const std::int64_t sequence = sqlite3_last_insert_rowid(db_.handle());
    {
      sqlite::ResetOnExit rewind(trim_);
      // With a limit of 10000, event 10001 deletes everything up to 1 and leaves 2 to 10001. Up to
      // event 10000 the bound is zero or less and nothing matches.
      trim_.bind(1, sequence - limit_).run();
    }
    transaction.commit();
    return sequence;
  }

  std::vector<AppEvent> events() override {
    std::vector<AppEvent> events;
    sqlite::ResetOnExit rewind(selectEvents_);
    while (selectEvents_.step()) {
      AppEvent event;
      event.sequence = selectEvents_.integer(0);
      event.name = selectEvents_.text(1);
      event.time = selectEvents_.text(2);
      event.advertiserIDCollectionEnabled = selectEvents_.integer(3) != 0;
      event.autoLogAppEventsEnabled = selectEvents_.integer(4) != 0;
      event.launchOptions = optionsFromText(selectEvents_.text(5));
      events.push_back(std::move(event));
    }
    return events;
  }

 private:
  std::int64_t limit_;
  // Must stay declared before the statements: members are destroyed in reverse, so the statements
  // go before the connection they belong to.
  sqlite::Database db_;
  sqlite::Statement selectSettings_;
  sqlite::Statement upsertSettings_;
  sqlite::Statement insert_;
  sqlite::Statement trim_;
  sqlite::Statement selectEvents_;
};

}  // namespace

std::filesystem::path appEventsFile(const std::filesystem::path& dataDir) {
  return dataDir / "app-events.sqlite3";
}

std::unique_ptr<AppEventsStore> openSqliteAppEventsStore(const std::filesystem::path& file,
                                                         std::size_t limit) {
  return std::make_unique<SqliteAppEventsStore>(file, limit);
}

}  // namespace quorel
