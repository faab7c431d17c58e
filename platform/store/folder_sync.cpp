/*
 * Exchanges a hub database with other devices through files in a shared folder. Importing walks
 * the folder, picks peer files whose stamp changed, parses each, drops entries dated too far ahead
 * and merges the rest in one transaction per file. Merging also writes to the change log, and
 * exporting compares that log's head with the last one exported to decide whether to rewrite this
 * device's own file. The stamps and the exported position live in memory only, so a new object
 * looks at every peer file again; merging old entries again changes nothing, since only a newer
 * (clock, device) wins.
 */
#include "platform/store/folder_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "platform/core/atomic_file.h"
#include "platform/store/cloud_hub.h"
#include "platform/store/store_names.h"

namespace quorel {
namespace {

// Compared for equality only, never parsed. The inode is included because a file replaced by
// rename usually gets a new one, even when size and time stay the same.
std::string fileStamp(const struct stat& st) {
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// The file's bytes, at most one more than the format allows, so that a file
// too large is refused by the parser without being read whole.
folder_file::Contents readPeerFile(const std::filesystem::path& file) {
  folder_file::Contents refused;
  // O_NOFOLLOW makes the open fail when the name itself is a symbolic link, so a link in the
  // folder doesn't lead to a file elsewhere.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    refused.error = std::strerror(errno);
    return refused;
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before close(), which may overwrite errno.
      refused.error = std::strerror(errno);
      ::close(fd);
      return refused;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Tested after each chunk, so up to one buffer beyond the limit may be held; parse() then
    // refuses on size.
    if (bytes.size() > folder_file::kMaxBytes) break;
  }
  ::close(fd);
  return folder_file::parse(bytes);
}

}  // namespace

// own_file_ is built from the member folder_, not from the parameter, which has been moved from by
// then. This needs folder_ to stay declared before own_file_ in the class.
FolderSync::FolderSync(std::filesystem::path folder, std::string_view deviceId, LogLine log)
    : folder_(std::move(folder)),
      device_(deviceId),
      own_file_(folder_ / (fileNameForDevice(deviceId) + std::string(folder_file::kSuffix))),
      log_(std::move(log)) {
  std::filesystem::create_directories(folder_);
}

bool FolderSync::importChanged(sqlite::Database& hub) {
  const std::string ownName = own_file_.filename().string();
  std::error_code error;
  bool merged = false;
  for (const auto& item : std::filesystem::directory_iterator(folder_, error)) {
    std::string name = item.path().filename().string();
    if (!folder_file::isPeerFileName(name, ownName)) continue;
    struct stat st {};
    if (::stat(item.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string stamp = fileStamp(st);
    // A name not seen before gets an empty stamp, which equals no real one, so the file is read.
    auto& known = imported_stamps_[name];
    if (known == stamp) continue;
    // Recorded before the file is read, so a refused file is logged once and not again until it
    // changes.
    known = stamp;
    auto contents = readPeerFile(item.path());
    if (!contents.ok) {
      log_("cloud store: skipped " + name + ": " + contents.error);
      continue;
    }
    // Filtered before merge(), which moves this hub's clock up to the newest clock it is given:
    // one entry far in the future would drag our own writes along.
    const std::int64_t latest = cloud_hub::latestAcceptableClock();
    if (auto ahead = std::erase_if(contents.entries,
                                   [latest](const CloudEntry& e) { return e.clock > latest; })) {
      log_("cloud store: " + name + ": passed over " + std::to_string(ahead) +
           (ahead == 1 ? " entry" : " entries") + " dated ahead of this machine's clock");
    }
    try {
      std::size_t overLimits = 0;
      // merge() stands first so that it runs even when an earlier file already set merged.
      merged = merge(hub, contents.entries, &overLimits) || merged;
      if (overLimits) {
        log_("cloud store: " + name + ": passed over " + std::to_string(overLimits) +
             (overLimits == 1 ? " entry" : " entries") + " beyond the store's limits");
      }
    } catch (const std::exception& e) {
      log_("cloud store: skipped " + name + ": " + e.what());
    }
  }
  if (error) log_("cloud store: cannot read the sync folder: " + error.message());
  return merged;
}

bool FolderSync::merge(sqlite::Database& hub, const std::vector<CloudEntry>& entries,
                       std::size_t* passedOver) {
  // Taken over all entries, also those that lose or are passed over below.
  std::int64_t newest = 0;
  for (const auto& entry : entries) newest = std::max(newest, entry.clock);

  sqlite::Transaction transaction(hub);
  std::int64_t keys = 0, bytes = 0;
  {
    sqlite::Statement usage(hub, "SELECT keys, bytes FROM hub WHERE id = 1");
    if (!usage.step()) throw std::runtime_error("the hub has lost its usage row");
    keys = usage.integer(0);
    bytes = usage.integer(1);
  }
  // Only live keys count towards usage; a deletion weighs nothing, not even its key.
  auto size = [](const std::string& key, const std::optional<std::string>& value) {
    return value ? static_cast<std::int64_t>(key.size() + value->size()) : 0;
  };
  sqlite::Statement current(hub, "SELECT clock, device, value FROM kv WHERE key = ?1");
  sqlite::Statement upsert(hub,
                           "INSERT INTO kv(key, value, clock, device) VALUES(?1, ?2, ?3, ?4)"
                           " ON CONFLICT(key) DO UPDATE SET value = excluded.value,"
                           " clock = excluded.clock, device = excluded.device");
  sqlite::Statement log(hub, "INSERT INTO changes(key, device) VALUES(?1, ?2)");
  bool changed = false;
  for (const auto& entry : entries) {
    std::optional<std::string> old;
    {
      // Resets the statement on each way out of this block, the continue included, so that it can
      // be bound again for the next entry.
      sqlite::ResetOnExit rewind(current);
      current.bind(1, std::string_view(entry.key));
      if (current.step()) {
        if (!newerThan(entry.clock, entry.device, current.integer(0), current.text(1))) continue;
        // old stays empty for a missing row and for a deletion alike; neither counts as a live
        // key.
        if (!current.isNull(2)) old = current.text(2);
      }
    }
    // Usage as it would be after this write. Replacing a 10-byte value under a 3-byte key with a
    // 4-byte one leaves keys as it was and takes bytes down by 13 and up by 7.
    const std::int64_t nextKeys = keys - (old ? 1 : 0) + (entry.value ? 1 : 0);
    const std::int64_t nextBytes = bytes - size(entry.key, old) + size(entry.key, entry.value);
    // Deletions are let through even in a full hub, and the room they free is open to later
    // entries in the same list.
    if (entry.value && (nextKeys > static_cast<std::int64_t>(CloudStore::kMaxKeys) ||
                        nextBytes > static_cast<std::int64_t>(CloudStore::kMaxTotalBytes))) {
      if (passedOver) ++*passedOver;
      continue;
    }
    keys = nextKeys;
    bytes = nextBytes;
    {
      sqlite::ResetOnExit rewind(upsert);
      upsert.bind(1, std::string_view(entry.key))
          .bind(3, entry.clock)
          .bind(4, std::string_view(entry.device));
      if (entry.value) {
        upsert.bind(2, std::string_view(*entry.value));
      } else {
        // The row stays with a null value, so its clock and device still beat older writes of the
        // key that arrive later.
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
  if (newest > 0) cloud_hub::advanceClock(hub, newest);
  transaction.commit();
  return changed;
}

void FolderSync::exportIfChanged(sqlite::Database& hub) {
  // Read before the rows: a write landing in between leaves head behind the log, so the next call
  // exports again and doesn't miss it.
  const std::int64_t head = cloud_hub::changeLogHead(hub);
  if (head == exported_seq_ && std::filesystem::exists(own_file_)) return;

  std::vector<CloudEntry> entries;
  {
    // Every live key, and the most recent deletions: as many as a peer reads.
    // A peer that missed an older one keeps that key until it is written again.
    sqlite::Statement all(hub,
                          "SELECT key, value, clock, device FROM kv WHERE value IS NOT NULL"
                          " UNION ALL SELECT * FROM (SELECT key, value, clock, device FROM kv"
                          " WHERE value IS NULL ORDER BY clock DESC LIMIT ?1)");
    // The inner SELECT in the query is needed because SQLite would apply ORDER BY and LIMIT to the
    // whole union, live keys included. The bound is the one parse() enforces, so peers don't
    // refuse the file for its deletions.
    all.bind(1, static_cast<std::int64_t>(folder_file::kMaxTombstones));
    while (all.step()) {
      CloudEntry entry{all.text(0), std::nullopt, all.integer(2), all.text(3)};
      if (!all.isNull(1)) entry.value = all.text(1);
      entries.push_back(std::move(entry));
    }
  }
  // The file-sync engine and the other devices see either the old file or the
  // new one, whole.
  auto written = writeFileAtomically(own_file_, folder_file::text(device_, entries));
  if (!written.ok()) {
    throw std::system_error(written.error,
                            "write " + own_file_.filename().string() + ": " + written.step);
  }
  // Reached only after a successful write; when the write throws, the old position stays and the
  // next call tries again.
  exported_seq_ = head;
}

}  // namespace quorel
