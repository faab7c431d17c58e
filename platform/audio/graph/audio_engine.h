#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio/graph/audio_node.h"
#include "platform/audio/graph/clock_frame_map.h"
#include "platform/audio/graph/stream_clock.h"
#include "platform/audio/output/output_driver.h"
#include "platform/core/clock.h"

namespace quorel::audio {

// Renders a pull graph into an output driver: each block asks the output node
// for its samples, and the node asks its inputs. Change the graph while the
// engine is stopped; levels and notes may change at any time.
//
// The engine keeps the frame counter that every event stamp is mapped onto.
// Offline the app's clock is the frame counter itself (frame = t * rate) and
// there is no latency. On a real-time device the engine reads `clock` at the
// start of each block and maps clock time t to origin + t * rate, where the
// origin includes one constant output latency: one device period plus
// kLatencyMarginSeconds. So a note stamped with its due time sounds a constant
// delay after it, on its own sample, whichever thread sent it and when. A
// sender that keeps time by the frames themselves (the sequencer) reads
// streamClock() and stamps its events on the stream, so that their spacing in
// frames is exact whatever the map does between them.
//
// stop(), start(), pause() and setOutputNode() come from non-render threads and
// are serialised among themselves.
class AudioEngine final : private RenderSource {
 public:
  AudioEngine(OutputDriver& driver, const Clock& clock, RenderFormat wanted = {},
              double latencyMarginSeconds = kLatencyMarginSeconds);
  ~AudioEngine() override;
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  void stop();
  // Prepares the graph and starts the driver; the reason when it cannot.
  std::optional<std::string> start();
  // Stops rendering and keeps everything else for a later start().
  void pause();
  void setOutputNode(AudioNode* node);
  AudioNode* outputNode() const { return output_.load(std::memory_order_acquire); }

  bool isRunning() const { return running_.load(std::memory_order_acquire); }
  // The format of the running (or last) start.
  RenderFormat format() const;
  // The frames from a due time to its sound on the running (or last) stream.
  double outputLatencyFrames() const;
  OutputDriver& driver() { return driver_; }
  // The frame counter as a clock: what the sequencer plays against.
  const StreamClock& streamClock() const { return stream_clock_; }

 private:
  void prepareRender(const RenderFormat& format, const StreamTiming& timing) override;
  void render(float* left, float* right, std::uint32_t frames) noexcept override;

  OutputDriver& driver_;
  const Clock& clock_;
  RenderFormat wanted_;
  double latency_margin_;
  mutable std::mutex control_mutex_;  // never taken by the render thread
  RenderFormat prepared_;
  double latency_frames_ = 0.0;
  std::atomic<AudioNode*> output_{nullptr};
  std::atomic<bool> running_{false};

  // Render thread only (and prepareRender(), before the stream's first block).
  std::uint32_t block_limit_ = 0;
  bool frames_are_clock_time_ = true;
  std::uint64_t frame_ = 0;
  ClockFrameMap clock_map_;
  StreamClock stream_clock_;  // followed by the render thread, read by any
};

}  // namespace quorel::audio
