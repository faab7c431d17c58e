/*
 * Keeps an append-only list behind a mutex; readers get a copy made under the lock.
 */
#include "host/common/notices.h"

namespace quorel::host {

void Notices::add(std::string notice) {
  std::lock_guard lock(mutex_);
  notices_.push_back(std::move(notice));
}

std::vector<std::string> Notices::all() const {
  std::lock_guard lock(mutex_);
  return notices_;
}

}  // namespace quorel::host
