#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/core/lock_free_queue.h"
#include "platform/midi/midi_manager.h"

namespace quorel::midi {

// Time-stamped messages on their way from any thread to a real-time MIDI
// port, placed on the frame of their due time within the period that the
// port's process callback writes.
//
// Every message is delayed by exactly one period: a message sent for "now"
// during one period is written in the next, on the frame that "now" had in
// the period before. The delay is then the same for every message whenever
// the sender ran, so nothing jitters; a message whose frame has passed (sent
// too late, or a full buffer held it back) goes out on the period's first
// frame.
//
// Threads: push() from any thread but the process callback, several at once,
// never blocking; takeCycle() on the process callback only. Neither locks,
// allocates or logs.
class CycleSchedule {
 public:
  // More than two all-notes-off sweeps, so a panic never finds it full.
  static constexpr std::size_t kCapacity = 1024;

  // `due` in seconds on the MIDI system's own clock. False when full: the
  // message is dropped and counted.
  bool push(const ShortMessage& message, double due) noexcept;

  // One period of the MIDI system: its first frame, the clock time it began
  // and the time the next one begins, and its length in frames.
  struct Cycle {
    std::uint64_t firstFrame = 0;
    double start = 0.0;
    double next = 0.0;
    std::uint32_t frames = 0;
  };

  // Writes, in time order (equal times in the order they were pushed), every
  // message whose frame falls in the cycle: write(offset, message) returns
  // false when the port's buffer is full, which holds that message and the
  // rest back for the next cycle. Messages due later wait.
  template <class Write>
  void takeCycle(const Cycle& cycle, Write&& write) noexcept {
    drainQueue();
    std::size_t written = 0;
    while (written < count_) {
      const auto offset = offsetIn(cycle, pending_[written].due);
      if (offset >= static_cast<std::int64_t>(cycle.frames)) break;
      if (!write(static_cast<std::uint32_t>(offset), pending_[written].message)) break;
      ++written;
    }
    dropFront(written);
  }

  // Messages refused since the start: the queue or the waiting list was full.
  std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }
  // Messages waiting on the process side (process callback only).
  std::size_t waiting() const noexcept { return count_; }

 private:
  struct Timed {
    ShortMessage message;
    double due = 0.0;
    std::uint64_t order = 0;
  };

  // The frame of `due` in the cycle, one period later, counted from the
  // cycle's first frame; 0 for a frame already gone.
  static std::int64_t offsetIn(const Cycle& cycle, double due) noexcept;
  void drainQueue() noexcept;
  void insertInOrder(const Timed& timed) noexcept;
  void dropFront(std::size_t n) noexcept;

  LockFreeQueue<Timed, kCapacity> queue_;
  std::atomic<std::uint64_t> next_order_{0};
  std::atomic<std::uint64_t> dropped_{0};
  // Process callback only: sorted by due time, then by order.
  std::array<Timed, kCapacity> pending_{};
  std::size_t count_ = 0;
};

}  // namespace quorel::midi
