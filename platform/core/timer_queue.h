#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace quorel {

using Task = std::function<void()>;

// Tasks ordered by deadline, then by the order they were added. It does not run
// anything by itself: a thread, a test or a GLib source asks it for the next
// deadline and runs what is due. Thread-safe; tasks run without the lock held,
// so a task may schedule more tasks.
class TimerQueue {
 public:
  void add(double deadline, Task task);

  std::optional<double> nextDeadline() const;
  bool empty() const;
  std::size_t size() const;

  // Takes the earliest task whose deadline is at or before `now`, if any.
  std::optional<std::pair<double, Task>> takeDue(double now);

  // Runs every task due at `now`, including ones that due tasks add for `now`
  // or earlier. Returns how many ran.
  std::size_t runDue(double now);

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<double, std::uint64_t>, Task> tasks_;
  std::uint64_t next_sequence_ = 0;
};

}  // namespace quorel
