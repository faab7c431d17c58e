#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/cloud_store.h"

namespace quorel {

// One key as a device knows it: its value or a tombstone, the hybrid logical
// clock of its last write and the device that made it.
struct CloudEntry {
  std::string key;
  std::optional<std::string> value;  // none: deleted
  std::int64_t clock = 0;
  std::string device;

  bool operator==(const CloudEntry&) const = default;
};

// A later (clock, device) wins; equal pairs are the same write.
bool newerThan(std::int64_t clock, std::string_view device, std::int64_t otherClock,
               std::string_view otherDevice);

// The file each device keeps in the sync folder: every key of its hub, as JSON
// {"format": "quorel-cloud-1", "device": ID, "entries": [{"key", "value",
// "clock", "device"}, ...]}. It comes from another machine through the file-sync
// engine, so reading it trusts nothing: size, nesting and count are bounded and
// anything malformed refuses the whole file.
namespace folder_file {

inline constexpr std::string_view kSuffix = ".quorel-cloud.json";
inline constexpr std::string_view kFormat = "quorel-cloud-1";

// A store of ours holds at most 1 MB of keys and values; even with every byte
// escaped and many tombstones its file stays well below this.
inline constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;
// A file holds what one store may: no more live keys, and no more bytes of
// keys and values, than the cloud store's limits allow, and the most recent of
// its deletions. Merging it then stays as cheap as a store of ours is small.
inline constexpr std::size_t kMaxLiveKeys = CloudStore::kMaxKeys;
inline constexpr std::size_t kMaxLiveBytes = CloudStore::kMaxTotalBytes;
inline constexpr std::size_t kMaxTombstones = 4 * CloudStore::kMaxKeys;
inline constexpr std::size_t kMaxEntries = kMaxLiveKeys + kMaxTombstones;
// The format nests three deep (file, entries, entry); a little room for
// additions, none for a parser-exhausting tower of brackets.
inline constexpr int kMaxDepth = 8;
// Entries that no store of ours could have written are passed over, not merged.
inline constexpr std::size_t kMaxKeyBytes = 64;
inline constexpr std::size_t kMaxValueBytes = 1024 * 1024;
inline constexpr std::size_t kMaxDeviceBytes = 256;

struct Contents {
  bool ok = false;
  std::string error;   // why the file was refused, when !ok
  std::string device;  // the writer named in the file; empty when it names none
  std::vector<CloudEntry> entries;
  std::size_t skipped = 0;  // well-formed entries outside what a store of ours writes
};

// Bytes in, entries or the reason out. Never throws.
Contents parse(std::string_view bytes);

// The file's text for a device's entries; what parse() reads back.
std::string text(std::string_view device, const std::vector<CloudEntry>& entries);

// Whether a name in the sync folder is another device's file: ours and the
// file-sync engine's leftovers (conflict copies, files being received, hidden
// and temporary files) are not.
bool isPeerFileName(std::string_view name, std::string_view ownName);

}  // namespace folder_file
}  // namespace quorel
