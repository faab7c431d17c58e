#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/core/log_line.h"

namespace quorel {

// The writer's side of the hub's wake-up: after each commit a writer writes one
// byte to the doorbell file, and inotify tells every instance watching it.
class Doorbell {
 public:
  // Throws std::system_error when the file cannot be opened.
  explicit Doorbell(const std::filesystem::path& file);
  ~Doorbell();
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  // False when the byte could not be written: the others then only notice at
  // their next fallback poll.
  bool ring();

 private:
  int fd_ = -1;
};

// The listener's side: a thread of its own that runs one round of exchange at
// once and then whenever something may have changed: the doorbell rang, a file
// arrived in the sync folder, wake() was called, or the fallback interval
// passed (a lost wake-up, a file system without change notifications).
class CloudWatcher {
 public:
  using Round = std::function<void()>;

  // Throws std::system_error when the wake-up descriptor cannot be made. A
  // round that throws is logged and the watching goes on.
  CloudWatcher(const std::filesystem::path& doorbell,
               const std::optional<std::filesystem::path>& folder, double fallbackSeconds,
               Round round, LogLine log);
  // Stops the thread and waits for the round in progress.
  ~CloudWatcher();
  CloudWatcher(const CloudWatcher&) = delete;
  CloudWatcher& operator=(const CloudWatcher&) = delete;

  // Asks for another round soon; never blocks. Any thread.
  void wake();

 private:
  void loop();

  Round round_;
  LogLine log_;
  int timeout_ms_;
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace quorel
