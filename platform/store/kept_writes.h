#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel {

// The writes to text keys made while a store was not open: the newest per key,
// a removal kept as no value, each numbered in the order it was made.
template <class Value>
class KeptWrites {
 public:
  struct Entry {
    std::optional<Value> value;  // none: the key was removed
    std::uint64_t number = 0;
  };

  void write(std::string_view key, std::optional<Value> value) {
    entries_.insert_or_assign(std::string(key), Entry{std::move(value), mark()});
  }
  // Takes the next number for something else kept beside the writes.
  std::uint64_t mark() { return ++last_; }

  // What this run wrote under the key; null when it wrote nothing there.
  const Entry* find(std::string_view key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
  }
  // The values written, without the keys removed.
  std::map<std::string, Value> values() const {
    std::map<std::string, Value> out;
    for (const auto& [key, entry] : entries_) {
      if (entry.value) out.emplace(key, *entry.value);
    }
    return out;
  }
  // Calls `write(key, value)` for each entry numbered after `after`, oldest first.
  template <class Write>
  void forEachSince(std::uint64_t after, Write&& write) const {
    std::vector<const std::pair<const std::string, Entry>*> since;
    for (const auto& item : entries_) {
      if (item.second.number > after) since.push_back(&item);
    }
    std::sort(since.begin(), since.end(),
              [](const auto* a, const auto* b) { return a->second.number < b->second.number; });
    for (const auto* item : since) write(item->first, item->second.value);
  }

  std::uint64_t last() const { return last_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, Entry, std::less<>> entries_;
  std::uint64_t last_ = 0;
};

}  // namespace quorel
