#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorel {

struct Notification {
  std::string name;
  const void* sender = nullptr;      // the posting object, compared by identity only
  nlohmann::json userInfo = nullptr;  // a string-keyed object, or null when there is none
};

// The process's default notification center. Delivery is synchronous, on the
// posting thread, in the order observers were added. Adding or removing an
// observer from inside a handler is safe: an observer removed during a delivery
// is not called afterwards, one added during a delivery first hears the next post.
class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;
  using ObserverId = std::uint64_t;

  // `name` empty: every name. `sender` null: any sender. `owner` groups
  // observers so that an object can drop all of its own at once.
  ObserverId addObserver(const void* owner, std::optional<std::string> name, const void* sender,
                         Handler handler);
  void removeObserver(ObserverId id);
  void removeObservers(const void* owner);

  void post(const std::string& name, const void* sender = nullptr,
            nlohmann::json userInfo = nullptr);
  void post(const Notification& notification);

  std::size_t observerCount(const std::string& name) const;

 private:
  struct Entry {
    ObserverId id;
    const void* owner;
    std::optional<std::string> name;
    const void* sender;
    Handler handler;
    bool removed = false;  // guarded by mutex_
  };

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
  ObserverId next_id_ = 1;
};

}  // namespace quorel
