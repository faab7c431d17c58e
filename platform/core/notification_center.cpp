/*
 * Keeps observers in the order added and calls the matching ones for each post. A post collects
 * the matches under mutex_ and then calls them without it, checking each entry's removed flag just
 * before its turn.
 */
#include "platform/core/notification_center.h"

#include <algorithm>

namespace quorel {

NotificationCenter::ObserverId NotificationCenter::addObserver(const void* owner,
                                                               std::optional<std::string> name,
                                                               const void* sender,
                                                               Handler handler) {
  std::lock_guard lock(mutex_);
  // An empty name comes to mean every name, the same as none given.
  if (name && name->empty()) name.reset();
  auto entry = std::make_shared<Entry>(
      Entry{next_id_++, owner, std::move(name), sender, std::move(handler)});
  entries_.push_back(entry);
  return entry->id;
}

void NotificationCenter::removeObserver(ObserverId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [id](const auto& e) {
    if (e->id != id) return false;
    // A delivery in progress may hold this entry in its own list, so erasing alone would not stop
    // the call.
    e->removed = true;
    return true;
  });
}

void NotificationCenter::removeObservers(const void* owner) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [owner](const auto& e) {
    if (e->owner != owner) return false;
    e->removed = true;
    return true;
  });
}

void NotificationCenter::post(const std::string& name, const void* sender,
                              nlohmann::json userInfo) {
  post(Notification{name, sender, std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<Entry>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
      if (e->name && *e->name != notification.name) continue;
      if (e->sender && e->sender != notification.sender) continue;
      // Shares the entry, so it lives on if a handler erases it from entries_.
      matching.push_back(e);
    }
  }
  for (const auto& e : matching) {
    {
      std::lock_guard lock(mutex_);
      if (e->removed) continue;
    }
    // Called without the lock, so a handler may add, remove or post.
    e->handler(notification);
  }
}

std::size_t NotificationCenter::observerCount(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const auto& e) {
    // Observers of every name are not counted.
    return e->name && *e->name == name;
  }));
}

}  // namespace quorel
