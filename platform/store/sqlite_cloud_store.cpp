#include "platform/store/sqlite_cloud_store.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <system_error>

#include "platform/store/store_names.h"

namespace quorel {
namespace {

constexpr const char* kHubFileName = "hub.sqlite3";
constexpr const char* kDoorbellFileName = "doorbell";
constexpr const char* kFolderSuffix = ".quorel-cloud.json";
constexpr const char* kFolderFormat = "quorel-cloud-1";

// The low 16 bits of a clock count writes within one millisecond.
constexpr int kCounterBits = 16;

std::int64_t wallClockTicks() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return static_cast<std::int64_t>(ms) << kCounterBits;
}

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

std::filesystem::path withDirectory(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  return dir / kHubFileName;
}

sqlite::Database& configured(sqlite::Database& db, const char* synchronous) {
  createSchema(db);
  db.exec(std::string("PRAGMA synchronous=") + synchronous);
  // A short log is checkpointed often and then written over from its start: a
  // commit rarely has to grow the file, which costs a second flush.
  db.exec("PRAGMA wal_autocheckpoint=64");
  return db;
}

// A later (clock, device) wins; equal pairs are the same write.
bool newer(std::int64_t clock, std::string_view device, std::int64_t otherClock,
           std::string_view otherDevice) {
  if (clock != otherClock) return clock > otherClock;
  return device > otherDevice;
}

void throwErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

bool isPeerFileName(const std::string& name, const std::string& ownName) {
  auto endsWith = [&](std::string_view suffix) {
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (name == ownName || name.empty() || name[0] == '.' || name[0] == '~') return false;
  // The sync engine's own leftovers: conflict copies and files it is receiving.
  if (name.find(".sync-conflict-") != std::string::npos) return false;
  if (name.find(".syncthing.") != std::string::npos) return false;
  return endsWith(kFolderSuffix);
}

std::string fileStamp(const struct stat& st) {
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

void fsyncPath(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) throwErrno("open for fsync");
  int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) throwErrno("fsync");
}

}  // namespace

SqliteCloudStore::SqliteCloudStore(CloudStoreSettings settings, NotificationCenter& notifications,
                                   Log log)
    : settings_(std::move(settings)),
      notifications_(notifications),
      log_(std::move(log)),
      calls_db_(withDirectory(settings_.hubDirectory)),
      select_value_(configured(calls_db_, "FULL"),
                    "SELECT value FROM kv WHERE key = ?1 AND value IS NOT NULL"),
      select_all_(calls_db_, "SELECT key, value FROM kv WHERE value IS NOT NULL"),
      select_current_(calls_db_,
                      "SELECT (SELECT value FROM kv WHERE key = ?1), keys, bytes FROM hub"
                      " WHERE id = 1"),
      next_clock_(calls_db_,
                  "UPDATE hub SET clock = max(clock + 1, ?1) WHERE id = 1 RETURNING clock"),
      upsert_(calls_db_,
              "INSERT INTO kv(key, value, clock, device) VALUES(?1, ?2, ?3, ?4)"
              " ON CONFLICT(key) DO UPDATE SET value = excluded.value,"
              " clock = excluded.clock, device = excluded.device"),
      log_change_(calls_db_, "INSERT INTO changes(key, device) VALUES(?1, ?2)"),
      // The exchange writes only what can be read again (folder files) or
      // recomputed (its position in the log): a lost commit after a power cut
      // costs a repeated notification, never a value.
      exchange_db_(hubFile()) {
  configured(exchange_db_, "NORMAL");
  {
    sqlite::Statement cursor(exchange_db_, "SELECT seq FROM cursors WHERE device = ?1");
    cursor.bind(1, std::string_view(settings_.deviceId));
    if (cursor.step()) cursor_ = saved_cursor_ = cursor.integer(0);
  }

  auto doorbell = settings_.hubDirectory / kDoorbellFileName;
  doorbell_fd_ = ::open(doorbell.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (doorbell_fd_ < 0) throwErrno("open doorbell");
  if (settings_.syncFolder) std::filesystem::create_directories(*settings_.syncFolder);

  if (settings_.syncFolder) {
    std::lock_guard lock(exchange_mutex_);
    importFolder();
  }
  if (!settings_.watch) return;

  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throwErrno("eventfd");
  inotify_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd_ >= 0) {
    // Without inotify (too many watches, an odd file system) the slow poll is
    // all that is left; the store still works.
    ::inotify_add_watch(inotify_fd_, doorbell.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB);
    if (settings_.syncFolder) {
      ::inotify_add_watch(inotify_fd_, settings_.syncFolder->c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE);
    }
  }
  watcher_ = std::thread([this] { watchLoop(); });
}

SqliteCloudStore::~SqliteCloudStore() {
  stopping_ = true;
  wake();
  if (watcher_.joinable()) watcher_.join();
  try {
    std::lock_guard lock(exchange_mutex_);
    saveCursor(true);
  } catch (const std::exception& e) {
    log_(std::string("cloud store: cannot save this device's place in the log: ") + e.what());
  }
  for (int fd : {doorbell_fd_, inotify_fd_, wake_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

std::filesystem::path SqliteCloudStore::hubFile() const {
  return settings_.hubDirectory / kHubFileName;
}

std::filesystem::path SqliteCloudStore::folderFile() const {
  if (!settings_.syncFolder) return {};
  return *settings_.syncFolder / (fileNameForDevice(settings_.deviceId) + kFolderSuffix);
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

std::int64_t SqliteCloudStore::nextClock(sqlite::Database& db, std::int64_t atLeast) {
  // Inside the caller's write transaction, so every process on this hub draws
  // from one strictly growing clock that also stays ahead of merged writes.
  sqlite::Statement next(db,
                         "UPDATE hub SET clock = max(clock + 1, ?1) WHERE id = 1 RETURNING clock");
  return advanceClock(next, atLeast);
}

std::int64_t SqliteCloudStore::advanceClock(sqlite::Statement& next, std::int64_t atLeast) {
  sqlite::ResetOnExit rewind(next);
  next.bind(1, atLeast);
  if (!next.step()) throw std::runtime_error("the hub has lost its clock row");
  return next.integer(0);
}

void SqliteCloudStore::write(std::string_view key, std::optional<std::string_view> value) {
  if (key.size() > kMaxKeyBytes) {
    log_("cloud store: refused a key of " + std::to_string(key.size()) + " bytes (at most " +
         std::to_string(kMaxKeyBytes) + ")");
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
        {
          std::lock_guard pending(pending_mutex_);
          quota_violations_.emplace_back(key);
        }
        wake();
        return;
      }
    }
    std::int64_t clock = advanceClock(next_clock_, wallClockTicks());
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
  static constexpr char kRing = '!';
  // The write itself is the signal: inotify tells every watcher of the file.
  if (::pwrite(doorbell_fd_, &kRing, 1, 0) < 0) log_("cloud store: cannot ring the doorbell");
}

void SqliteCloudStore::wake() {
  if (wake_fd_ < 0) return;
  std::uint64_t one = 1;
  if (::write(wake_fd_, &one, sizeof one) < 0) {
    // The counter is already non-zero: the watcher wakes anyway.
  }
}

bool SqliteCloudStore::synchronize() {
  {
    std::lock_guard lock(exchange_mutex_);
    if (!synchronized_) {
      // What the log holds now is what this device missed: the initial sync.
      // Anything later is reported as it happens, even if the watcher reads
      // both in one go.
      std::lock_guard calls(calls_mutex_);
      sqlite::Statement head(calls_db_, "SELECT COALESCE(MAX(seq), 0) FROM changes");
      initial_limit_ = head.step() ? head.integer(0) : 0;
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

void SqliteCloudStore::watchLoop() {
  const int timeoutMs = static_cast<int>(settings_.fallbackPollSeconds * 1000);
  while (!stopping_) {
    try {
      poll();
    } catch (const std::exception& e) {
      log_(std::string("cloud store: exchange failed: ") + e.what());
    }
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
    int count = inotify_fd_ >= 0 ? 2 : 1;
    if (::poll(fds, static_cast<nfds_t>(count), timeoutMs) < 0 && errno != EINTR) break;
    char buffer[4096];
    std::uint64_t ignored;
    if (::read(wake_fd_, &ignored, sizeof ignored) < 0) {
      // Not woken through the eventfd.
    }
    if (inotify_fd_ >= 0) {
      while (::read(inotify_fd_, buffer, sizeof buffer) > 0) {
      }
    }
  }
}

void SqliteCloudStore::poll() {
  std::lock_guard lock(exchange_mutex_);
  if (settings_.syncFolder) importFolder();
  deliverChanges();
  if (settings_.syncFolder) exportFolder();
}

void SqliteCloudStore::deliverChanges() {
  std::vector<std::string> quota;
  {
    std::lock_guard pending(pending_mutex_);
    quota.swap(quota_violations_);
  }
  for (const auto& key : quota) post(kQuotaViolationChange, {key});
  if (!synchronized_) return;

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
      note(changes.text(1), !caught_up_ && last <= initial_limit_);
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
  notifications_.post(kDidChangeExternally, static_cast<const CloudStore*>(this), std::move(info));
}

void SqliteCloudStore::importFolder() {
  const std::string ownName = folderFile().filename().string();
  std::error_code error;
  bool merged = false;
  for (const auto& item : std::filesystem::directory_iterator(*settings_.syncFolder, error)) {
    std::string name = item.path().filename().string();
    if (!isPeerFileName(name, ownName)) continue;
    struct stat st {};
    if (::stat(item.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string stamp = fileStamp(st);
    auto& known = imported_stamps_[name];
    if (known == stamp) continue;
    known = stamp;
    try {
      merged = importFile(item.path()) || merged;
    } catch (const std::exception& e) {
      log_("cloud store: skipped " + name + ": " + e.what());
    }
  }
  if (error) log_("cloud store: cannot read the sync folder: " + error.message());
  if (merged) ringDoorbell();
}

bool SqliteCloudStore::importFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto document = nlohmann::json::parse(text.str());
  if (!document.is_object() || document.value("format", "") != kFolderFormat ||
      !document["entries"].is_array()) {
    throw std::runtime_error("not a store file of ours");
  }
  std::vector<Entry> entries;
  std::int64_t newest = 0;
  for (const auto& item : document["entries"]) {
    if (!item.is_object() || !item["key"].is_string() || !item["clock"].is_number_integer() ||
        !item["device"].is_string() || !(item["value"].is_string() || item["value"].is_null())) {
      throw std::runtime_error("malformed entry");
    }
    Entry entry{item["key"].get<std::string>(), std::nullopt, item["clock"].get<std::int64_t>(),
                item["device"].get<std::string>()};
    if (item["value"].is_string()) entry.value = item["value"].get<std::string>();
    if (entry.key.size() > kMaxKeyBytes) continue;  // no store of ours wrote it
    newest = std::max(newest, entry.clock);
    entries.push_back(std::move(entry));
  }

  sqlite::Transaction transaction(exchange_db_);
  sqlite::Statement current(exchange_db_, "SELECT clock, device FROM kv WHERE key = ?1");
  sqlite::Statement upsert(exchange_db_,
                           "INSERT INTO kv(key, value, clock, device) VALUES(?1, ?2, ?3, ?4)"
                           " ON CONFLICT(key) DO UPDATE SET value = excluded.value,"
                           " clock = excluded.clock, device = excluded.device");
  sqlite::Statement log(exchange_db_, "INSERT INTO changes(key, device) VALUES(?1, ?2)");
  bool changed = false;
  for (const auto& entry : entries) {
    {
      sqlite::ResetOnExit rewind(current);
      current.bind(1, std::string_view(entry.key));
      if (current.step() &&
          !newer(entry.clock, entry.device, current.integer(0), current.text(1))) {
        continue;
      }
    }
    {
      sqlite::ResetOnExit rewind(upsert);
      upsert.bind(1, std::string_view(entry.key))
          .bind(3, entry.clock)
          .bind(4, std::string_view(entry.device));
      if (entry.value) {
        upsert.bind(2, std::string_view(*entry.value));
      } else {
        upsert.bindNull(2);
      }
      upsert.run();
    }
    {
      // Logged under the device that wrote it, so every instance here hears of it.
      sqlite::ResetOnExit rewind(log);
      log.bind(1, std::string_view(entry.key)).bind(2, std::string_view(entry.device)).run();
    }
    changed = true;
  }
  // Our next write must be later than anything we have seen.
  if (newest > 0) nextClock(exchange_db_, newest);
  transaction.commit();
  return changed;
}

void SqliteCloudStore::exportFolder() {
  std::int64_t head = 0;
  {
    sqlite::Statement last(exchange_db_, "SELECT COALESCE(MAX(seq), 0) FROM changes");
    if (last.step()) head = last.integer(0);
  }
  auto target = folderFile();
  if (head == exported_seq_ && std::filesystem::exists(target)) return;

  nlohmann::json entries = nlohmann::json::array();
  {
    sqlite::Statement all(exchange_db_, "SELECT key, value, clock, device FROM kv");
    while (all.step()) {
      nlohmann::json entry{
          {"key", all.text(0)}, {"clock", all.integer(2)}, {"device", all.text(3)}};
      entry["value"] = all.isNull(1) ? nlohmann::json() : nlohmann::json(all.text(1));
      entries.push_back(std::move(entry));
    }
  }
  nlohmann::json document{
      {"format", kFolderFormat}, {"device", settings_.deviceId}, {"entries", std::move(entries)}};
  std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  // Temporary file, fsync, rename, fsync of the folder: the sync engine and the
  // other devices see either the old file or the new one, whole.
  std::string tempName = target.filename().string();
  tempName.insert(0, 1, '.');
  tempName.append(".tmp");
  auto temp = target.parent_path() / tempName;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throwErrno("open folder file");
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      throwErrno("write folder file");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    ::close(fd);
    throwErrno("fsync folder file");
  }
  ::close(fd);
  std::filesystem::rename(temp, target);
  fsyncPath(target.parent_path(), O_RDONLY | O_DIRECTORY);
  exported_seq_ = head;
}

}  // namespace quorel
