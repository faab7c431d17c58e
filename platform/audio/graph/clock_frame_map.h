#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/audio/audio_config.h"

namespace quorel::audio {

// Where the app's clock stands against a real-time device's frames, measured at
// the start of every block. Render callbacks come late, never early: the
// earliest of a window of the last seconds tells the truth, so the map follows it;
// notes sent for nearby times then move against each other by a fraction of a
// frame, however the callbacks jitter. The map starts afresh when a callback is
// so late that output was lost or the clock jumped, and when told that the
// stream broke.
//
// Render thread only.
class ClockFrameMap {
 public:
  // Before the first block of a stream: the window the earliest callback is
  // taken from.
  void reset(double rate, double windowSeconds);
  // The stream lost frames (an overrun): what was measured before no longer
  // holds, and the next block is the first reading.
  void restart() noexcept { count_ = 0; }

  // At the start of a block: its first frame and the clock's reading now.
  // Returns the frame that clock time 0 falls on, so that clock time t falls
  // on origin + t * rate for a block as early as the window's earliest.
  double update(std::uint64_t frame, double now) noexcept;

  // How late, in seconds, the latest block began against the window's
  // earliest: 0 for the earliest itself.
  double lateness() const noexcept { return lateness_; }

 private:
  struct Reading {
    double now;
    double onTime;  // the frame clock time 0 would fall on, had this callback been on time
  };
  Reading& at(std::size_t i) { return readings_[(first_ + i) % readings_.size()]; }
  void dropFirst() {
    first_ = (first_ + 1) % readings_.size();
    --count_;
  }

  double window_ = kClockWindowSeconds;
  double rate_ = 0.0;
  double lateness_ = 0.0;
  // The window's readings whose onTime no later reading exceeds, in time order:
  // the first is the earliest callback of the window.
  std::array<Reading, kClockWindowCallbacks> readings_{};
  std::size_t first_ = 0, count_ = 0;
};

}  // namespace quorel::audio
