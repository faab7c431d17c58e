/*
 * Reads typed settings as text or truth values on top of objectForKey(), which each store
 * supplies, and implements the store that lives in memory. The conversions take no lock
 * themselves: they work on the copy objectForKey() returns, while the memory store locks its mutex
 * in each operation.
 */
#include "platform/store/local_defaults.h"

#include <algorithm>
#include <cctype>

namespace quorel {

std::optional<std::string> LocalDefaults::stringForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (!value) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&*value)) return *text;
  return std::nullopt;
}

bool LocalDefaults::boolForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (!value) return false;
  return std::visit(
      [](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          // Lowered on a copy, so "YES" reads true; other texts, such as "on" or an empty one,
          // read false.
          std::string lower(v);
          std::transform(lower.begin(), lower.end(), lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
          return lower == "true" || lower == "yes" || lower == "1";
        } else {
          // T{} is false, 0 or 0.0, so -1 and 0.5 both read true.
          return v != T{};
        }
      },
      *value);
}

std::optional<DefaultsValue> MemoryLocalDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MemoryLocalDefaults::set(std::string_view key, const DefaultsValue& value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), value);
}

void MemoryLocalDefaults::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
}

std::map<std::string, DefaultsValue> MemoryLocalDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  // Copied under the lock, so the caller's map doesn't follow later writes.
  return {values_.begin(), values_.end()};
}

}  // namespace quorel
