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

// When an event takes effect, on one of three timelines. Most senders know a
// time on the app's clock: a timer's due time, a bridge call's "now". A timer
// runs late by what the scheduler makes it, so its events are placed a constant
// latency after their stamps, one generous enough for that (`Clock`). A live
// event is stamped by the thread that sends it, as it sends it (a bridge call's
// chord, a keyboard note): it is placed at the earliest frame the render
// callbacks' recent lateness makes safe (`Live`). The sequencer plays against
// the engine's own frames (`Stream`: seconds of the frame counter, so that the
// event lands on frame seconds * rate exactly), because two clock times a second
// apart map onto frames through two readings of the callbacks' jitter, and onto
// a device clock that drifts from ours. Offline the three timelines are one.
struct DueTime {
  enum class Timeline : std::uint8_t { Clock, Live, Stream };

  double seconds = kNextBlock;
  Timeline timeline = Timeline::Clock;

  constexpr DueTime() = default;
  // A clock time is a due time: every sender that knows only the clock.
  constexpr DueTime(ClockTime clockTime) : seconds(clockTime) {}
  static constexpr DueTime stream(double streamSeconds) {
    DueTime due(streamSeconds);
    due.timeline = Timeline::Stream;
    return due;
  }
  // `now` read by the sending thread just before it sends.
  static constexpr DueTime live(ClockTime now) {
    DueTime due(now);
    due.timeline = Timeline::Live;
    return due;
  }
  constexpr bool onStream() const { return timeline == Timeline::Stream; }
  constexpr bool isLive() const { return timeline == Timeline::Live; }
  // The same timeline, `delay` seconds later.
  constexpr DueTime operator+(double delay) const {
    DueTime later = *this;
    later.seconds += delay;
    return later;
  }
};

// What the render thread learns of live events while it renders a block: the
// most frames by which one came too late for its frame (it then sounds at the
// start of the block that took it). The engine raises its live margin by it.
struct LiveLateness {
  double worstFrames = 0.0;
  void missedBy(double frames) noexcept {
    if (frames > worstFrames) worstFrames = frames;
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
  // The same for live events, whose latency is the live one.
  double liveOrigin = 0.0;
  // Told of live events that came too late; null where nobody listens.
  LiveLateness* liveLateness = nullptr;

  // The frame an event stamped `at` falls on, before any block is rendered:
  // NaN and anything before the counter began is 0.
  double exactFrameOf(DueTime at) const {
    switch (at.timeline) {
      case DueTime::Timeline::Stream:
        return at.seconds * rate;
      case DueTime::Timeline::Live:
        return liveOrigin + at.seconds * rate;
      case DueTime::Timeline::Clock:
        break;
    }
    return origin + at.seconds * rate;
  }

  // The frame at which an event stamped `at` takes effect: 0 for kNextBlock,
  // NaN and anything before the counter began.
  std::uint64_t frameOf(DueTime at) const {
    const double f = exactFrameOf(at);
    if (!(f > 0.0)) return 0;
    if (f >= 9.0e18) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(f + 0.5);
  }

  // The clock time whose scheduled placement is the frame `at` falls on: what
  // lets events of different timelines be put in order of their due times.
  double clockTimeOf(DueTime at) const {
    return at.onStream() ? (at.seconds * rate - origin) / rate : at.seconds;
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
