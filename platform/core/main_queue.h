#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/core/clock.h"
#include "platform/core/timer_queue.h"

namespace quorel {

// The serial queue for view work and delayed tasks. Tasks run one at a time, in
// deadline order, and tasks with equal deadlines in the order they were added.
class MainQueue {
 public:
  virtual ~MainQueue() = default;
  virtual void async(Task task) = 0;
  // Runs `task` once the queue's clock reads at least now + seconds.
  virtual void after(double seconds, Task task) = 0;
  virtual const Clock& clock() const = 0;
};

// Runs the queue on a thread of its own against a real clock.
class ThreadMainQueue final : public MainQueue {
 public:
  explicit ThreadMainQueue(const Clock& clock);
  ~ThreadMainQueue() override;
  ThreadMainQueue(const ThreadMainQueue&) = delete;
  ThreadMainQueue& operator=(const ThreadMainQueue&) = delete;

  void async(Task task) override;
  void after(double seconds, Task task) override;
  const Clock& clock() const override { return clock_; }

  // Blocks until every task due now has run (tests and orderly shutdown).
  void drain();
  bool isQueueThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run();

  const Clock& clock_;
  TimerQueue timers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  bool running_task_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// A queue that runs only when told to, on the caller's thread, against a virtual
// clock: deterministic tests and the offline script runner.
class ManualMainQueue final : public MainQueue {
 public:
  explicit ManualMainQueue(VirtualClock& clock) : clock_(clock) {}

  void async(Task task) override;
  void after(double seconds, Task task) override;
  const Clock& clock() const override { return clock_; }

  // Runs what is due now, without moving the clock.
  std::size_t runPending();
  // Moves the clock forward to `t` step by step, running each task at its own
  // deadline (the clock reads the task's deadline while it runs).
  std::size_t runUntil(double t);
  std::size_t advance(double seconds) { return runUntil(clock_.now() + seconds); }
  // Runs until nothing is left, moving the clock as far as needed, but never past
  // `limit` seconds from now (a task that reschedules itself forever stops there).
  std::size_t runAll(double limit = 3600.0);

  std::optional<double> nextDeadline() const { return timers_.nextDeadline(); }
  std::size_t pendingCount() const { return timers_.size(); }

 private:
  VirtualClock& clock_;
  TimerQueue timers_;
};

}  // namespace quorel
