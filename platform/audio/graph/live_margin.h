#pragma once

#include <atomic>

#include "platform/audio/audio_config.h"

namespace quorel::audio {

// How far past its stamp's place in the next block a live event goes, and how
// late the render callbacks have lately come.
//
// A live event is placed by the earliest of the last callbacks, read afresh at
// the start of the block that takes it (ClockFrameMap). However late a callback
// comes, its own reading is in that window, so an event stamped after the
// block before had taken its events falls in this block or later: callbacks'
// lateness alone never puts a live note in a block already rendered, and it
// costs the note nothing. What can is its sender: the time from reading the
// stamp to queueing the note, when the thread is held up between the two. So
// the margin is a floor for that, raised by what a live note that still came
// too late lacked, for kLivenessWindowSeconds; a quiet stream brings it back
// down to the floor. The callbacks' lateness is kept for the record (the
// benchmarks print it beside their figures).
//
// Render thread only, but the readings may be taken from any thread.
class LiveMargin {
 public:
  // At the start of every block: how late it began against the clock map.
  void callbackLate(double now, double latenessSeconds) noexcept;
  // After a block: a live event came `seconds` too late for its frame.
  void noteLate(double now, double seconds) noexcept;

  // The margin in force, in seconds.
  double seconds() const noexcept { return margin_.load(std::memory_order_relaxed); }
  // The most a callback came late over the last window, in seconds.
  double callbackLatenessSeconds() const noexcept {
    return lateness_published_.load(std::memory_order_relaxed);
  }

 private:
  // The greatest of the values seen over the last window, and at least those of
  // its second half: two halves, the current one and the one before.
  struct Peak {
    double current = 0.0, previous = 0.0;
    double since = 0.0;  // when the current half began
    void add(double now, double value) noexcept;
    double value() const noexcept { return current > previous ? current : previous; }
  };

  Peak lateness_;  // how late callbacks began
  Peak needed_;    // the margin late notes would have needed
  std::atomic<double> margin_{kLiveMarginFloorSeconds};
  std::atomic<double> lateness_published_{0.0};
};

}  // namespace quorel::audio
