#include "platform/store/sqlite_cloud_store.h"

#include <set>

#include "platform/store/cloud_hub.h"

namespace quorel {

SqliteCloudStore::SqliteCloudStore(CloudStoreSettings settings, NotificationCenter& notifications,
                                   LogLine log)
    : settings_(std::move(settings)),
      notifications_(notifications),
      log_(std::move(log)),
      calls_db_(cloud_hub::fileIn(settings_.hubDirectory)),
      select_value_(cloud_hub::configure(calls_db_, "FULL"),
                    "SELECT value FROM kv WHERE key = ?1 AND value IS NOT NULL"),
      select_all_(calls_db_, "SELECT key, value FROM kv WHERE value IS NOT NULL"),
      select_current_(calls_db_,
                      "SELECT (SELECT value FROM kv WHERE key = ?1), keys, bytes FROM hub"
                      " WHERE id = 1"),
      next_clock_(calls_db_, cloud_hub::kAdvanceClockSql),
      upsert_(calls_db_,
              "INSERT INTO kv(key, value, clock, device) VALUES(?1, ?2, ?3, ?4)"
              " ON CONFLICT(key) DO UPDATE SET value = excluded.value,"
              " clock = excluded.clock, device = excluded.device"),
      log_change_(calls_db_, "INSERT INTO changes(key, device) VALUES(?1, ?2)"),
      // The exchange writes only what can be read again (folder files) or
      // recomputed (its position in the log): a lost commit after a power cut
      // costs a repeated notification, never a value.
      exchange_db_(hubFile()),
      doorbell_(settings_.hubDirectory / cloud_hub::kDoorbellFileName) {
  cloud_hub::configure(exchange_db_, "NORMAL");
  {
    sqlite::Statement cursor(exchange_db_, "SELECT seq FROM cursors WHERE device = ?1");
    cursor.bind(1, std::string_view(settings_.deviceId));
    if (cursor.step()) cursor_ = saved_cursor_ = cursor.integer(0);
  }
  if (settings_.syncFolder) {
    folder_ = std::make_unique<FolderSync>(*settings_.syncFolder, settings_.deviceId, log_);
    std::lock_guard lock(exchange_mutex_);
    if (folder_->importChanged(exchange_db_)) ringDoorbell();
  }
  if (!settings_.watch) return;
  watcher_ = std::make_unique<CloudWatcher>(
      settings_.hubDirectory / cloud_hub::kDoorbellFileName, settings_.syncFolder,
      settings_.fallbackPollSeconds, [this] { poll(); }, log_);
}

SqliteCloudStore::~SqliteCloudStore() {
  watcher_.reset();
  try {
    std::lock_guard lock(exchange_mutex_);
    saveCursor(true);
  } catch (const std::exception& e) {
    log_(std::string("cloud store: cannot save this device's place in the log: ") + e.what());
  }
}

std::filesystem::path SqliteCloudStore::hubFile() const {
  return settings_.hubDirectory / cloud_hub::kFileName;
}

std::filesystem::path SqliteCloudStore::folderFile() const {
  return folder_ ? folder_->ownFile() : std::filesystem::path();
}

std::optional<std::string> SqliteCloudStore::stringForKey(std::string_view key) const {
  std::lock_guard lock(calls_mutex_);
  sqlite::ResetOnExit rewind(select_value_);
  select_value_.bind(1, key);
  if (!select_value_.step()) return std::nullopt;
  return select_value_.text(0);
}

std::map<std::string, std::string> SqliteCloudStore::dictionaryRepresentation() const {
  std::lock_guard lock(calls_mutex_);
  sqlite::ResetOnExit rewind(select_all_);
  std::map<std::string, std::string> all;
  while (select_all_.step()) all.emplace(select_all_.text(0), select_all_.text(1));
  return all;
}

void SqliteCloudStore::setString(std::string_view key, std::string_view value) {
  write(key, value);
}

void SqliteCloudStore::remove(std::string_view key) {
  write(key, std::nullopt);
}

void SqliteCloudStore::refuse(std::string_view key) {
  {
    std::lock_guard pending(pending_mutex_);
    quota_violations_.emplace_back(key);
  }
  wake();
}

void SqliteCloudStore::write(std::string_view key, std::optional<std::string_view> value) {
  if (key.size() > kMaxKeyBytes) {
    log_("cloud store: refused a key of " + std::to_string(key.size()) + " bytes (at most " +
         std::to_string(kMaxKeyBytes) + ")");
    // No such key can be here, so there is nothing to remove; a value is
    // refused like any other that breaks a limit.
    if (value) refuse(key);
    return;
  }
  {
    std::lock_guard lock(calls_mutex_);
    sqlite::Transaction transaction(calls_db_);
    std::optional<std::string> old;
    std::size_t keys = 0, bytes = 0;
    {
      sqlite::ResetOnExit rewind(select_current_);
      select_current_.bind(1, key);
      if (!select_current_.step()) throw std::runtime_error("the hub has lost its usage row");
      if (!select_current_.isNull(0)) old = select_current_.text(0);
      keys = static_cast<std::size_t>(select_current_.integer(1));
      bytes = static_cast<std::size_t>(select_current_.integer(2));
    }
    if (!value && !old) return;  // nothing to delete: no change to tell anyone about
    if (value) {
      keys += old ? 0 : 1;
      bytes += key.size() + value->size() - (old ? key.size() + old->size() : 0);
      if (keys > kMaxKeys || bytes > kMaxTotalBytes) {
        refuse(key);
        if (!old) return;
        // The caller meant to replace the old value: left in place, it would
        // read as current here and on every other device, while the caller's
        // fallback copy holds the new one. It is withdrawn instead.
        value.reset();
      }
    }
    std::int64_t clock = cloud_hub::advanceClock(next_clock_, cloud_hub::wallClockTicks());
    {
      sqlite::ResetOnExit rewind(upsert_);
      upsert_.bind(1, key).bind(3, clock).bind(4, std::string_view(settings_.deviceId));
      if (value) {
        upsert_.bind(2, *value);
      } else {
        upsert_.bindNull(2);
      }
      upsert_.run();
    }
    {
      sqlite::ResetOnExit rewind(log_change_);
      log_change_.bind(1, key).bind(2, std::string_view(settings_.deviceId)).run();
    }
    transaction.commit();
  }
  ringDoorbell();
}

void SqliteCloudStore::ringDoorbell() {
  if (!doorbell_.ring()) log_("cloud store: cannot ring the doorbell");
}

void SqliteCloudStore::wake() {
  if (watcher_) watcher_->wake();
}

bool SqliteCloudStore::synchronize() {
  // Never waits for the exchange (a merge of a large peer file may be under
  // way): the first call only notes where the log stands.
  bool first = false;
  {
    std::lock_guard pending(pending_mutex_);
    first = !synchronized_;
  }
  if (first) {
    // What the log holds now is what this device missed: the initial sync.
    // Anything later is reported as it happens, even if the watcher reads
    // both in one go.
    std::int64_t head = 0;
    {
      std::lock_guard calls(calls_mutex_);
      head = cloud_hub::changeLogHead(calls_db_);
    }
    std::lock_guard pending(pending_mutex_);
    if (!synchronized_) {
      initial_limit_ = head;
      synchronized_ = true;
    }
  }
  if (settings_.watch) {
    wake();
  } else {
    poll();
  }
  return true;
}

void SqliteCloudStore::poll() {
  std::lock_guard lock(exchange_mutex_);
  if (folder_ && folder_->importChanged(exchange_db_)) ringDoorbell();
  deliverChanges();
  if (folder_) folder_->exportIfChanged(exchange_db_);
}

void SqliteCloudStore::deliverChanges() {
  std::vector<std::string> quota;
  bool synchronized = false;
  std::int64_t initialLimit = 0;
  {
    std::lock_guard pending(pending_mutex_);
    quota.swap(quota_violations_);
    synchronized = synchronized_;
    initialLimit = initial_limit_;
  }
  for (const auto& key : quota) post(kQuotaViolationChange, {key});
  if (!synchronized) return;

  // Keys in the order they first changed, once each; what this device missed
  // while away apart from what changed since.
  std::vector<std::string> missed, live;
  std::set<std::string> seenMissed, seenLive;
  auto note = [&](std::string key, bool initial) {
    auto& keys = initial ? missed : live;
    if ((initial ? seenMissed : seenLive).insert(key).second) keys.push_back(std::move(key));
  };
  std::int64_t last = cursor_;
  {
    // The log keeps only its recent part. A device that was away longer than
    // that cannot tell which keys changed: every key another device wrote may
    // have.
    sqlite::Statement first(exchange_db_, "SELECT MIN(seq) FROM changes");
    if (first.step() && !first.isNull(0) && first.integer(0) > cursor_ + 1) {
      sqlite::Statement written(exchange_db_, "SELECT key FROM kv WHERE device != ?1");
      written.bind(1, std::string_view(settings_.deviceId));
      while (written.step()) note(written.text(0), !caught_up_);
    }
  }
  {
    sqlite::Statement changes(exchange_db_,
                              "SELECT seq, key, device FROM changes WHERE seq > ?1 ORDER BY seq");
    changes.bind(1, cursor_);
    while (changes.step()) {
      last = changes.integer(0);
      if (changes.text(2) == settings_.deviceId) continue;
      note(changes.text(1), !caught_up_ && last <= initialLimit);
    }
  }
  caught_up_ = true;
  if (last == cursor_) {
    saveCursor(false);
    return;
  }
  cursor_ = last;
  saveCursor(false);
  if (cursor_ - pruned_at_ >= settings_.keptChanges / 10 + 1) {
    sqlite::Statement prune(exchange_db_, "DELETE FROM changes WHERE seq <= ?1");
    // The newest entry always stays, so that no sequence number is ever reused.
    prune.bind(1, cursor_ - std::max<std::int64_t>(1, settings_.keptChanges)).run();
    pruned_at_ = cursor_;
  }
  if (!missed.empty()) post(kInitialSyncChange, missed);
  if (!live.empty()) post(kServerChange, live);
}

void SqliteCloudStore::saveCursor(bool now) {
  // Written at most about once a second (and when the store closes): a write
  // for every change would contend with the writers for the hub's lock. After a
  // crash, the last second's keys are reported once more, as the initial sync.
  auto time = std::chrono::steady_clock::now();
  if (cursor_ == saved_cursor_) return;
  if (!now && time - saved_at_ < std::chrono::seconds(1)) return;
  sqlite::Statement store(exchange_db_,
                          "INSERT INTO cursors(device, seq) VALUES(?1, ?2)"
                          " ON CONFLICT(device) DO UPDATE SET seq = excluded.seq");
  store.bind(1, std::string_view(settings_.deviceId)).bind(2, cursor_).run();
  saved_cursor_ = cursor_;
  saved_at_ = time;
}

void SqliteCloudStore::post(int reason, const std::vector<std::string>& keys) {
  nlohmann::json info{{kChangeReasonKey, reason}, {kChangedKeysKey, keys}};
  // The sender is the store as observers know it: the CloudStore.
  const CloudStore* sender = settings_.postAs ? settings_.postAs : this;
  notifications_.post(kDidChangeExternally, sender, std::move(info));
}

}  // namespace quorel
