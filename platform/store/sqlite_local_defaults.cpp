/*
 * Keeps typed key-value pairs in one SQLite table and converts between a device id and the name of
 * its database file. The constructor prepares the statements once; the data methods then bind,
 * step and rewind them under one mutex. A write stores the variant's index beside the value, and
 * readValue uses that index to pick the accessor when the row comes back.
 */
#include "platform/store/sqlite_local_defaults.h"

#include "platform/store/store_names.h"

namespace quorel {
namespace {

constexpr std::string_view kFilePrefix = "defaults-";
constexpr std::string_view kFileSuffix = ".sqlite3";

// What a row's `type` column records: the index of the kind in DefaultsValue.
enum : std::int64_t { kText = 0, kBool = 1, kInteger = 2, kDouble = 3 };

// Returns its argument so that it can run inside the constructor's initializer list: the table
// must exist before a statement that names it is prepared.
sqlite::Database& openDatabase(sqlite::Database& db) {
  db.exec("PRAGMA journal_mode=WAL");
  db.exec("PRAGMA synchronous=FULL");
  db.exec("PRAGMA wal_autocheckpoint=64");
  // The value column has no declared type, so SQLite keeps what is bound without converting it:
  // the text "12" stays text.
  db.exec(
      "CREATE TABLE IF NOT EXISTS defaults("
      " key TEXT PRIMARY KEY NOT NULL,"
      " type INTEGER NOT NULL,"
      " value) WITHOUT ROWID");
  return db;
}

std::filesystem::path withParent(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  return file;
}

// A type outside 0 to 3 gives nothing, so objectForKey reports such a row as absent and
// dictionaryRepresentation leaves it out, while the row stays in the table.
std::optional<DefaultsValue> readValue(const sqlite::Statement& row, int typeColumn,
                                       int valueColumn) {
  switch (row.integer(typeColumn)) {
    case kText:
      return row.text(valueColumn);
    case kBool:
      return row.integer(valueColumn) != 0;
    case kInteger:
      return row.integer(valueColumn);
    case kDouble:
      return row.real(valueColumn);
    default:
      return std::nullopt;  // written by a later version: not ours to interpret
  }
}

}  // namespace

// Members are initialised in the order the header declares them. db_ must stay ahead of the
// statements, and select_ first among these, because its initializer creates the table.
SqliteLocalDefaults::SqliteLocalDefaults(const std::filesystem::path& file)
    : file_(withParent(file)),
      db_(file_),
      select_(openDatabase(db_), "SELECT type, value FROM defaults WHERE key = ?1"),
      selectAll_(db_, "SELECT key, type, value FROM defaults"),
      upsert_(db_,
              "INSERT INTO defaults(key, type, value) VALUES(?1, ?2, ?3)"
              " ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = excluded.value"),
      delete_(db_, "DELETE FROM defaults WHERE key = ?1") {}

std::optional<DefaultsValue> SqliteLocalDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  // Declared after the lock and so destroyed before it: the statement is rewound while the mutex
  // is still held.
  sqlite::ResetOnExit rewind(select_);
  select_.bind(1, key);
  if (!select_.step()) return std::nullopt;
  return readValue(select_, 0, 1);
}

void SqliteLocalDefaults::set(std::string_view key, const DefaultsValue& value) {
  std::lock_guard lock(mutex_);
  sqlite::ResetOnExit rewind(upsert_);
  // The index goes to disk, so reordering the alternatives of DefaultsValue would misread existing
  // files.
  upsert_.bind(1, key).bind(2, static_cast<std::int64_t>(value.index()));
  std::visit(
      [this](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          upsert_.bind(3, static_cast<std::int64_t>(v ? 1 : 0));
        } else if constexpr (std::is_same_v<T, std::string>) {
          upsert_.bind(3, std::string_view(v));
        } else {
          upsert_.bind(3, v);
        }
      },
      value);
  upsert_.run();
}

void SqliteLocalDefaults::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  sqlite::ResetOnExit rewind(delete_);
  delete_.bind(1, key);
  delete_.run();
}

std::map<std::string, DefaultsValue> SqliteLocalDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  sqlite::ResetOnExit rewind(selectAll_);
  std::map<std::string, DefaultsValue> all;
  while (selectAll_.step()) {
    if (auto value = readValue(selectAll_, 1, 2)) all.emplace(selectAll_.text(0), *value);
  }
  return all;
}

std::filesystem::path localDefaultsFile(const std::filesystem::path& configDir,
                                        std::string_view deviceId) {
  return configDir /
         (std::string(kFilePrefix) + fileNameForDevice(deviceId) + std::string(kFileSuffix));
}

std::optional<std::string> deviceOfLocalDefaultsFile(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  // Prefix and suffix take 9 + 8 = 17 bytes. A shorter name cannot hold both, and one of exactly
  // 17 has no device part.
  if (name.size() <= kFilePrefix.size() + kFileSuffix.size() ||
      name.compare(0, kFilePrefix.size(), kFilePrefix) != 0 ||
      name.compare(name.size() - kFileSuffix.size(), kFileSuffix.size(), kFileSuffix) != 0) {
    return std::nullopt;
  }
  return deviceForFileName(std::string_view(name).substr(
      kFilePrefix.size(), name.size() - kFilePrefix.size() - kFileSuffix.size()));
}

}  // namespace quorel
