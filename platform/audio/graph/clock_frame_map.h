#pragma once

#include <cstdint>

namespace quorel::audio {

// Where the app's clock stands against a real-time device's frames, measured at
// the start of every block. Render callbacks come late, never early: the
// earliest ones tell the truth, so the map follows them up at once and sinks
// only as fast as a device clock may drift. It starts afresh when a callback is
// so late that output was lost or the clock jumped.
//
// Render thread only.
class ClockFrameMap {
 public:
  // Before the first block of a stream: `latencyFrames` is added to every
  // mapping, so that a stamp read at the next callback lands ahead of it.
  void reset(double rate, double latencyFrames);

  // At the start of a block: its first frame and the clock's reading now.
  // Returns the frame that clock time 0 falls on (latency included), so that
  // clock time t falls on origin + t * rate.
  double update(std::uint64_t frame, double now) noexcept;

 private:
  double rate_ = 0.0;
  double latency_ = 0.0;
  double estimate_ = 0.0;  // the frame clock time 0 fell on, without latency
  double last_now_ = 0.0;
  bool started_ = false;
};

}  // namespace quorel::audio
