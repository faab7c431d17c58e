#pragma once

#include <atomic>

namespace quorel {

// Monotonic time in seconds. Everything that waits (delayed tasks, the sequencer,
// tests) reads time from one of these so that tests can run on a virtual clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;
};

// std::chrono::steady_clock, counted from the moment the clock was made.
class SteadyClock final : public Clock {
 public:
  SteadyClock();
  double now() const override;

 private:
  long long origin_ns_;
};

// Time that moves only when told to. Readable from any thread.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(double start = 0.0) : now_(start) {}
  double now() const override { return now_.load(std::memory_order_acquire); }

  // Moving backwards is a programming error and is ignored.
  void set(double t);
  void advance(double seconds) { set(now() + seconds); }

 private:
  std::atomic<double> now_;
};

}  // namespace quorel
