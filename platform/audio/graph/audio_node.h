#pragma once

#include <cstdint>
#include <limits>

#include "platform/audio/audio_config.h"

namespace quorel::audio {

struct RenderFormat {
  double sampleRate = kDefaultSampleRate;
  std::uint32_t maxFrames = kDefaultMaxBlockFrames;  // the most frames one render call asks for
};

// A time on the app's clock (seconds, as Clock::now() reads) at which an event
// takes effect.
using ClockTime = double;

// For an event that has no due time of its own (a test driving an instrument
// directly): it takes effect at the start of the next block rendered.
inline constexpr ClockTime kNextBlock = -std::numeric_limits<double>::infinity();

// When an event takes effect, on one of two timelines. Most senders know a
// time on the app's clock: a bridge call's "now", a timer's due time. The
// sequencer plays against the engine's own frames (`onStream`: seconds of the
// frame counter, so that the event lands on frame seconds * rate exactly),
// because two clock times a second apart map onto frames through two readings
// of the callbacks' jitter, and onto a device clock that drifts from ours.
// Offline the two timelines are one.
struct DueTime {
  double seconds = kNextBlock;
  bool onStream = false;

  constexpr DueTime() = default;
  // A clock time is a due time: every sender that knows only the clock.
  constexpr DueTime(ClockTime clockTime) : seconds(clockTime) {}
  static constexpr DueTime stream(double streamSeconds) {
    DueTime due(streamSeconds);
    due.onStream = true;
    return due;
  }
  // The same timeline, `delay` seconds later.
  constexpr DueTime operator+(double delay) const {
    DueTime later = *this;
    later.seconds += delay;
    return later;
  }
};

// Where a block lies on the engine's frame counter, and where clock times fall
// on it. Handed down the graph with every render call; frames count from the
// engine's first block and never go back.
struct BlockTime {
  std::uint64_t frame = 0;  // the block's first frame
  // Clock time t falls on frame origin + t * rate (the output latency included).
  double origin = 0.0;
  double rate = kDefaultSampleRate;

  // The frame at which an event stamped `at` takes effect: 0 for kNextBlock,
  // NaN and anything before the counter began.
  std::uint64_t frameOf(DueTime at) const {
    const double f = at.onStream ? at.seconds * rate : origin + at.seconds * rate;
    if (!(f > 0.0)) return 0;
    if (f >= 9.0e18) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(f + 0.5);
  }

  // A block on a timeline where clock time is the frame counter itself: offline
  // rendering, and tests that render a node alone.
  static BlockTime offline(std::uint64_t frame, double rate) { return {frame, 0.0, rate}; }
};

// A node of the pull graph: stereo, 32-bit float, non-interleaved.
class AudioNode {
 public:
  virtual ~AudioNode() = default;

  // Off the render thread, before rendering starts and whenever the format
  // changes. Allocate here, never in render().
  virtual void prepare(const RenderFormat& format) = 0;

  // On the render thread: writes `frames` samples into each buffer, replacing
  // what was there. `time` says where the block lies; a node that renders its
  // inputs hands it on. Never locks, allocates, logs or touches files.
  virtual void render(float* left, float* right, std::uint32_t frames,
                      const BlockTime& time) noexcept = 0;
};

}  // namespace quorel::audio
