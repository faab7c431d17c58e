#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/core/timer_queue.h"

namespace quorel {

// Where bridge methods run: one serial thread in the hosts, the caller's own
// thread in deterministic runs.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(Task task) = 0;
};

class InlineExecutor final : public Executor {
 public:
  void post(Task task) override { task(); }
};

class SerialThreadExecutor final : public Executor {
 public:
  SerialThreadExecutor();
  ~SerialThreadExecutor() override;
  SerialThreadExecutor(const SerialThreadExecutor&) = delete;
  SerialThreadExecutor& operator=(const SerialThreadExecutor&) = delete;

  void post(Task task) override;
  // Blocks until every task posted before the call has run.
  void drain();

 private:
  void run();

  // How long the thread looks for more work before it sleeps.
  static constexpr std::chrono::microseconds kSpinBeforeSleep{300};

  std::mutex mutex_;
  std::atomic<std::uint64_t> posted_{0};
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Task> tasks_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorel
