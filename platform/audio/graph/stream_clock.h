#pragma once

#include <atomic>

#include "platform/audio/graph/audio_node.h"
#include "platform/core/clock.h"

namespace quorel::audio {

// The engine's frame counter read as a clock, for a sender that wants its
// events on exact frames (the sequencer). now() is where an event stamped
// DueTime::stream(now()) lands: the frame counter's seconds at the latest
// block's measure of the app's clock, the output latency included. It moves
// with the app's clock between blocks, so a thread may wait for a time on it
// with an ordinary timer.
//
// Offline the frame counter is the clock itself and the two read the same.
// Threads: follow() on the render thread; the rest from any thread.
class StreamClock final : public Clock {
 public:
  explicit StreamClock(const Clock& clock) : clock_(clock) {}

  double now() const override { return clock_.now() + offset(); }
  // Where a due time falls on the app's clock, by the latest block's measure:
  // for a listener that keeps time by the clock (a MIDI port, a timer).
  ClockTime clockTimeOf(DueTime at) const {
    return at.onStream() ? at.seconds - offset() : at.seconds;
  }
  // Where a due time falls on this clock.
  double streamTimeOf(DueTime at) const {
    return at.onStream() ? at.seconds : at.seconds + offset();
  }

  // Render thread, every block: clock time t falls on frame origin + t * rate.
  void follow(double originFrames, double rate) noexcept {
    offset_.store(originFrames / rate, std::memory_order_release);
  }

 private:
  double offset() const { return offset_.load(std::memory_order_acquire); }

  const Clock& clock_;
  std::atomic<double> offset_{0.0};
};

}  // namespace quorel::audio
