#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio/graph/audio_node.h"

namespace quorel::audio {

using AudioLogSink = std::function<void(std::string_view line)>;
// What an output says of itself when its route changes without being asked:
// the device or the sound server went (`lost`), or the system made another
// device its default output, which the app moves to as it starts afresh.
struct RouteChange {
  bool lost = true;
  std::string reason;
};
using RouteHandler = std::function<void(RouteChange change)>;

// How a driver's frames stand against the app's clock.
struct StreamTiming {
  // Offline: frame n is clock time n / sampleRate by definition, with no
  // latency. Otherwise the frames run on the device's own clock and the engine
  // measures where the app's clock stands at each block.
  bool framesAreClockTime = false;
  // Offline: the frame the first render() call begins at (time went on while
  // the engine was stopped).
  std::uint64_t firstFrame = 0;
  // Frames per callback of a real-time device: a stamp must reach the render
  // thread at least this early to land in a block not yet rendered.
  std::uint32_t periodFrames = 0;
};

// Watches for a lost device's return while it lives.
class ReturnWatch {
 public:
  virtual ~ReturnWatch() = default;
};

// What a driver pulls audio from (the engine).
class RenderSource {
 public:
  virtual ~RenderSource() = default;
  // Off the render thread, once the driver knows its real format and before the
  // first render() call.
  virtual void prepareRender(const RenderFormat& format, const StreamTiming& timing) = 0;
  // On the render thread; at most format.maxFrames frames per call.
  virtual void render(float* left, float* right, std::uint32_t frames) noexcept = 0;
  // On the render thread, before the render() call that follows a break in the
  // stream: the device played frames it never asked for (an overrun), so the
  // frames no longer stand where they stood against the clock.
  virtual void discontinuity() noexcept {}
};

// Takes rendered audio to its destination: a sound server, nowhere, a file.
// start() and stop() come from one non-render thread at a time.
class OutputDriver {
 public:
  virtual ~OutputDriver() = default;

  // Opens the output, tells `source` the format it will be asked for, and starts
  // pulling from it. Returns the reason when it cannot.
  virtual std::optional<std::string> start(RenderSource& source, const RenderFormat& wanted) = 0;
  // Stops pulling; when it returns, no render() call is running or will run.
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
  // A short description of where the sound goes ("JACK", "null output", ...).
  virtual std::string describe() const = 0;

  // Who hears that the output stopped by itself (the sound server went away,
  // the device vanished) or that the system's default output changed. Called
  // on a thread of the driver or its sound library (never inside a render
  // call), so the handler only posts; null to stop hearing, which waits for a
  // call in progress. Outputs whose route cannot change keep the default.
  virtual void setRouteHandler(RouteHandler handler) { (void)handler; }
  // True while the sound goes to a stand-in because a device it went to was
  // lost and none could be opened since.
  virtual bool onStandIn() const { return false; }
  // Whether a device could be opened now, found out without opening a stream:
  // cheap enough to ask every few seconds, and silent.
  virtual bool deviceAvailable() { return false; }
  // Hears, while the watch lives, that a lost device may be back (its server
  // made itself known), on a thread of the watch's, which only posts. Null
  // where the output cannot tell: then only looking finds it.
  virtual std::unique_ptr<ReturnWatch> watchForReturn(std::function<void()> maybeBack) {
    (void)maybeBack;
    return nullptr;
  }
};

}  // namespace quorel::audio
