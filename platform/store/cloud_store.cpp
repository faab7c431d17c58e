/*
 * Keeps text values in a map behind one mutex, held for the whole of each method here, so that
 * what a read returns is a copy made under the lock.
 */
#include "platform/store/cloud_store.h"

namespace quorel {

std::optional<std::string> MemoryCloudStore::stringForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MemoryCloudStore::setString(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::string(value));
}

void MemoryCloudStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  // An absent key is left alone and is no error.
  if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
}

std::map<std::string, std::string> MemoryCloudStore::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  return {values_.begin(), values_.end()};
}

}  // namespace quorel
