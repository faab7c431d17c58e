/*
 * Turns the bytes of a sync file into entries and entries back into text, and holds the two rules
 * the folder exchange relies on: which write wins and which file names belong to peers. Reading
 * goes from cheap checks to costly ones: size, then bracket depth, then the JSON parse, then the
 * shape of each entry, then totals over the entries kept. A failure at any of these steps drops
 * the whole file with a reason, while an entry that is merely too large is counted and left out.
 * Nothing here keeps state between calls.
 */
#include "platform/store/folder_file.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace quorel {

// The device name breaks ties, so all machines pick the same winner: (5, "b") beats (5, "a"). An
// equal pair is not newer, which makes merging the same entry twice a no-op.
bool newerThan(std::int64_t clock, std::string_view device, std::int64_t otherClock,
               std::string_view otherDevice) {
  if (clock != otherClock) return clock > otherClock;
  return device > otherDevice;
}

namespace folder_file {
namespace {

using nlohmann::json;

// How deep brackets nest, strings aside, stopping once past `limit`: checked
// before the JSON parser sees the bytes, since it keeps state for every level.
int nestingDepth(std::string_view bytes, int limit) {
  // Brackets inside strings don't count, so "[[" as a text adds nothing, while [[1]] gives 2. With
  // a limit of 8 the scan ends at the ninth open level and returns 9.
  int depth = 0, deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, or the quote in \" would end the string early and the
        // brackets after it would be counted.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Builds a fresh result, so entries gathered before a failure never leave with the error.
Contents refused(std::string why) {
  Contents contents;
  contents.error = std::move(why);
  return contents;
}

// The pointer goes into the object and lives no longer than it. A member holding JSON null still
// gives a pointer, which is how parse() tells a deletion from a missing "value".
const json* member(const json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A clock as a signed 64-bit number. The parser reads non-negative numbers as
// unsigned, so a number past the signed range must not wrap around.
std::optional<std::int64_t> clockOf(const json& number) {
  if (number.is_number_unsigned()) {
    auto value = number.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  // Reached by negative integers. Fractions and numbers too large for 64 bits are parsed as
  // floating point and end as no clock.
  if (number.is_number_integer()) return number.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

Contents parse(std::string_view bytes) {
  if (bytes.size() > kMaxBytes)
    return refused("larger than " + std::to_string(kMaxBytes) + " bytes");
  if (nestingDepth(bytes, kMaxDepth) > kMaxDepth) return refused("nested too deeply");
  // With exceptions off, bad input comes back as a discarded value, tested next.
  const json document = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return refused("not JSON");
  const json* format = document.is_object() ? member(document, "format") : nullptr;
  const json* items = document.is_object() ? member(document, "entries") : nullptr;
  if (!format || !format->is_string() || format->get_ref<const std::string&>() != kFormat ||
      !items || !items->is_array()) {
    return refused("not a store file of ours");
  }
  if (items->size() > kMaxEntries)
    return refused("more than " + std::to_string(kMaxEntries) + " entries");

  Contents contents;
  if (const json* device = member(document, "device"); device && device->is_string()) {
    contents.device = device->get<std::string>();
  }
  contents.entries.reserve(items->size());
  for (const json& item : *items) {
    const json* key = item.is_object() ? member(item, "key") : nullptr;
    const json* value = item.is_object() ? member(item, "value") : nullptr;
    const json* clock = item.is_object() ? member(item, "clock") : nullptr;
    const json* device = item.is_object() ? member(item, "device") : nullptr;
    // A missing or mistyped field refuses the file, unlike the size check below, which drops just
    // the one entry.
    if (!key || !key->is_string() || !value || !(value->is_string() || value->is_null()) ||
        !clock || !device || !device->is_string()) {
      return refused("malformed entry");
    }
    auto stamp = clockOf(*clock);
    if (!stamp) return refused("malformed entry");
    const auto& keyText = key->get_ref<const std::string&>();
    const auto& deviceText = device->get_ref<const std::string&>();
    // Sizes are in bytes, not characters: a key of 64 bytes passes, one of 65 is skipped.
    if (keyText.size() > kMaxKeyBytes || deviceText.size() > kMaxDeviceBytes ||
        (value->is_string() && value->get_ref<const std::string&>().size() > kMaxValueBytes)) {
      ++contents.skipped;
      continue;
    }
    CloudEntry entry{keyText, std::nullopt, *stamp, deviceText};
    if (value->is_string()) entry.value = value->get<std::string>();
    contents.entries.push_back(std::move(entry));
  }
  // Counted after the skips, so passed-over entries don't use up the limits. Deletions add no
  // bytes, the same way FolderSync::merge counts them.
  std::size_t live = 0, liveBytes = 0;
  for (const auto& entry : contents.entries) {
    if (!entry.value) continue;
    ++live;
    liveBytes += entry.key.size() + entry.value->size();
  }
  if (live > kMaxLiveKeys) return refused("more than " + std::to_string(kMaxLiveKeys) + " keys");
  if (liveBytes > kMaxLiveBytes) {
    return refused("more than " + std::to_string(kMaxLiveBytes) + " bytes of keys and values");
  }
  if (contents.entries.size() - live > kMaxTombstones) {
    return refused("more than " + std::to_string(kMaxTombstones) + " deletions");
  }
  contents.ok = true;
  return contents;
}

std::string text(std::string_view device, const std::vector<CloudEntry>& entries) {
  json list = json::array();
  for (const auto& e : entries) {
    json entry{{"key", e.key}, {"clock", e.clock}, {"device", e.device}};
    // A deletion is written as an explicit null, because parse() refuses an entry without "value".
    entry["value"] = e.value ? json(*e.value) : json();
    list.push_back(std::move(entry));
  }
  json document{{"format", kFormat}, {"device", device}, {"entries", std::move(list)}};
  // Compact output on one line. Invalid UTF-8 is replaced instead of making dump() throw, so such
  // bytes don't read back as they were.
  return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool isPeerFileName(std::string_view name, std::string_view ownName) {
  if (name == ownName || name.empty() || name[0] == '.' || name[0] == '~') return false;
  // The sync engine's own leftovers: conflict copies and files it is receiving.
  if (name.find(".sync-conflict-") != std::string_view::npos) return false;
  if (name.find(".syncthing.") != std::string_view::npos) return false;
  // Something must stand before the suffix: "a.quorel-cloud.json" passes.
  return name.size() > kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

}  // namespace folder_file
}  // namespace quorel
