#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/store/local_defaults.h"
#include "platform/store/sqlite.h"

namespace quorel {

// The local defaults of one device in one SQLite file. Each write is its own
// transaction, committed in WAL mode with synchronous=FULL before the call
// returns: an acknowledged write survives a crash and a power loss.
class SqliteLocalDefaults final : public LocalDefaults {
 public:
  // Creates the file and its directory when missing. Throws sqlite::Error when
  // the file cannot be opened.
  explicit SqliteLocalDefaults(const std::filesystem::path& file);

  std::optional<DefaultsValue> objectForKey(std::string_view key) const override;
  void set(std::string_view key, const DefaultsValue& value) override;
  void remove(std::string_view key) override;
  std::map<std::string, DefaultsValue> dictionaryRepresentation() const override;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  mutable std::mutex mutex_;  // one connection, used by one thread at a time
  mutable sqlite::Database db_;
  mutable sqlite::Statement select_;
  mutable sqlite::Statement selectAll_;
  sqlite::Statement upsert_;
  sqlite::Statement delete_;
};

// The file of a device's local defaults inside the configuration directory.
std::filesystem::path localDefaultsFile(const std::filesystem::path& configDir,
                                        std::string_view deviceId);
// The device whose local defaults a file of that name holds; nothing for any
// other file.
std::optional<std::string> deviceOfLocalDefaultsFile(const std::filesystem::path& file);

}  // namespace quorel
