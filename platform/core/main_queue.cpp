/*
 * Runs tasks from a timer queue by deadline, either on a thread of its own or when the caller
 * asks. Both kinds treat async() as a task due now and raise negative delays to zero. The threaded
 * one guards its timers and flags with mutex_; the manual one has no lock and moves the virtual
 * clock itself.
 */
#include "platform/core/main_queue.h"

#include <algorithm>
#include <chrono>

namespace quorel {

ThreadMainQueue::ThreadMainQueue(const Clock& clock)
    : clock_(clock), thread_([this] { run(); }) {}

ThreadMainQueue::~ThreadMainQueue() {
  {
    std::lock_guard lock(mutex_);
    // run() leaves its loop on this flag, so tasks still waiting are dropped.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ThreadMainQueue::async(Task task) { after(0.0, std::move(task)); }

void ThreadMainQueue::after(double seconds, Task task) {
  {
    std::lock_guard lock(mutex_);
    timers_.add(clock_.now() + std::max(0.0, seconds), std::move(task));
  }
  wake_.notify_all();
}

void ThreadMainQueue::drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] {
    auto next = timers_.nextDeadline();
    // Tasks with a later deadline do not hold drain() back.
    return stopping_ || (!running_task_ && (!next || *next > clock_.now()));
  });
}

void ThreadMainQueue::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    auto next = timers_.nextDeadline();
    double now = clock_.now();
    if (!next) {
      idle_.notify_all();
      wake_.wait(lock);
      continue;
    }
    if (*next > now) {
      idle_.notify_all();
      // Any wake-up returns to the top and reads deadline and clock again, so an earlier task
      // added meanwhile shortens the sleep.
      wake_.wait_for(lock, std::chrono::duration<double>(*next - now));
      continue;
    }
    auto due = timers_.takeDue(now);
    if (!due) continue;
    running_task_ = true;
    // Unlocked, so the task may itself call async() or after().
    lock.unlock();
    due->second();
    lock.lock();
    running_task_ = false;
  }
  idle_.notify_all();
}

void ManualMainQueue::async(Task task) { timers_.add(clock_.now(), std::move(task)); }

void ManualMainQueue::after(double seconds, Task task) {
  timers_.add(clock_.now() + std::max(0.0, seconds), std::move(task));
}

std::size_t ManualMainQueue::runPending() { return timers_.runDue(clock_.now()); }

std::size_t ManualMainQueue::runUntil(double t) {
  std::size_t ran = runPending();
  while (auto next = timers_.nextDeadline()) {
    if (*next > t) break;
    clock_.set(*next);
    ran += timers_.runDue(clock_.now());
  }
  clock_.set(t);
  return ran;
}

std::size_t ManualMainQueue::runAll(double limit) {
  const double end = clock_.now() + limit;
  std::size_t ran = runPending();
  while (auto next = timers_.nextDeadline()) {
    if (*next > end) break;
    clock_.set(*next);
    ran += timers_.runDue(clock_.now());
  }
  // Unlike runUntil(), leaves the clock at the last deadline reached, not at end.
  return ran;
}

}  // namespace quorel
