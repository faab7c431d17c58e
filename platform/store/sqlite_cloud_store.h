#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/log_line.h"
#include "platform/core/notification_center.h"
#include "platform/store/cloud_store.h"
#include "platform/store/cloud_watcher.h"
#include "platform/store/folder_sync.h"
#include "platform/store/sqlite.h"

namespace quorel {

struct CloudStoreSettings {
  // The user's hub, shared by every instance on this machine.
  std::filesystem::path hubDirectory;
  // This instance's device id: its own writes are never reported back to it.
  std::string deviceId;
  // A folder that a file-sync engine keeps in step between machines; none to
  // stay on this machine.
  std::optional<std::filesystem::path> syncFolder;
  // Watch for other instances' changes on a thread of our own. Without it,
  // changes are read and reported when synchronize() or poll() is called (the
  // deterministic mode of scripts and tests).
  bool watch = true;
  // How often the watcher looks even when nothing woke it (a lost wake-up, a
  // file system without change notifications).
  double fallbackPollSeconds = 2.0;
  // How many recent entries of the change log are kept. A device away for
  // longer hears of every key the others ever wrote.
  std::int64_t keptChanges = 100000;
  // The store whose notifications observers wait for, when this one stands
  // behind another (RetryingCloudStore); none: this one.
  const CloudStore* postAs = nullptr;
};

// The cloud store as a SQLite hub per user. Each key keeps its value (or a
// tombstone), the hybrid logical clock of its last write and the device that
// wrote it; the last writer wins by clock, then by device id. Every change
// enters a change log with a growing sequence number. After each commit the
// writer rings a doorbell file; the other instances wake, read the log past
// their own position, skip their own changes and post the external-change
// notification with the keys.
//
// With a sync folder, each device also writes the hub's state to a file of its
// own there and merges the files of the other devices (FolderSync), so two
// machines whose folders a file-sync engine keeps in step converge on the same
// values. The store owns the hub connections and the change log; the waking up
// is CloudWatcher's.
class SqliteCloudStore final : public CloudStore {
 public:
  // Throws sqlite::Error or std::system_error when the hub cannot be opened.
  SqliteCloudStore(CloudStoreSettings settings, NotificationCenter& notifications, LogLine log);
  ~SqliteCloudStore() override;
  SqliteCloudStore(const SqliteCloudStore&) = delete;
  SqliteCloudStore& operator=(const SqliteCloudStore&) = delete;

  std::optional<std::string> stringForKey(std::string_view key) const override;
  void setString(std::string_view key, std::string_view value) override;
  void remove(std::string_view key) override;
  bool synchronize() override;
  std::map<std::string, std::string> dictionaryRepresentation() const override;

  // One round of exchange, on the caller's thread: merge the sync folder, read
  // the change log and post what other devices changed, write our folder file.
  // The watcher runs it on each wake; without a watcher, synchronize() does.
  void poll();

  const std::string& deviceId() const { return settings_.deviceId; }
  std::filesystem::path hubFile() const;
  std::filesystem::path folderFile() const;  // empty without a sync folder

 private:
  void write(std::string_view key, std::optional<std::string_view> value);
  // Reports a write that breaks a limit, at the next round of exchange.
  void refuse(std::string_view key);
  void ringDoorbell();
  void wake();
  void deliverChanges();
  void post(int reason, const std::vector<std::string>& keys);
  void saveCursor(bool now);

  CloudStoreSettings settings_;
  NotificationCenter& notifications_;
  LogLine log_;

  // Calls from the app use one connection; the exchange uses its own, so a read
  // never waits behind a folder merge.
  mutable std::mutex calls_mutex_;
  mutable sqlite::Database calls_db_;
  mutable sqlite::Statement select_value_;
  mutable sqlite::Statement select_all_;
  sqlite::Statement select_current_;
  sqlite::Statement next_clock_;
  sqlite::Statement upsert_;
  sqlite::Statement log_change_;

  std::mutex exchange_mutex_;
  sqlite::Database exchange_db_;
  std::unique_ptr<FolderSync> folder_;  // none without a sync folder
  std::int64_t cursor_ = 0;             // the last change-log entry this device has seen
  bool caught_up_ = false;              // the initial sync has been reported
  std::int64_t pruned_at_ = 0;          // the log position of the last pruning
  std::int64_t saved_cursor_ = 0;       // what the hub holds as our place in the log
  std::chrono::steady_clock::time_point saved_at_{};

  // What callers hand to the exchange, under a lock that no exchange holds for
  // long: synchronize() and a write never wait behind a merge.
  std::mutex pending_mutex_;
  std::vector<std::string> quota_violations_;
  bool synchronized_ = false;       // nothing is reported before the first synchronize
  std::int64_t initial_limit_ = 0;  // the log's end at the first synchronize

  Doorbell doorbell_;
  std::unique_ptr<CloudWatcher> watcher_;  // last: stopped before anything it uses
};

}  // namespace quorel
