/*
 * Keeps tasks in a map keyed by deadline and a running number, so the first entry is the next one
 * due and tasks with equal deadlines don't replace each other.
 */
#include "platform/core/timer_queue.h"

namespace quorel {

void TimerQueue::add(double deadline, Task task) {
  std::lock_guard lock(mutex_);
  tasks_.emplace(std::make_pair(deadline, next_sequence_++), std::move(task));
}

std::optional<double> TimerQueue::nextDeadline() const {
  std::lock_guard lock(mutex_);
  if (tasks_.empty()) return std::nullopt;
  return tasks_.begin()->first.first;
}

bool TimerQueue::empty() const {
  std::lock_guard lock(mutex_);
  return tasks_.empty();
}

std::size_t TimerQueue::size() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

std::optional<std::pair<double, Task>> TimerQueue::takeDue(double now) {
  std::lock_guard lock(mutex_);
  if (tasks_.empty() || tasks_.begin()->first.first > now) return std::nullopt;
  auto node = tasks_.extract(tasks_.begin());
  return std::make_pair(node.key().first, std::move(node.mapped()));
}

std::size_t TimerQueue::runDue(double now) {
  std::size_t ran = 0;
  // The lock is released again when takeDue() returns; a task that keeps adding tasks due by `now`
  // keeps this loop going.
  while (auto due = takeDue(now)) {
    due->second();
    ++ran;
  }
  return ran;
}

}  // namespace quorel
