#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio/graph/audio_node.h"
#include "platform/audio/graph/clock_frame_map.h"
#include "platform/audio/graph/live_margin.h"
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
// origin includes the output latency. An event stamped on the clock by a task
// that ran at its due time gets one constant latency: one device period plus
// kLatencyMarginSeconds, so it sounds a constant delay after its due time, on
// its own sample, however late its task ran. A live event, stamped by its
// sender as it sends, is placed by the earliest callback of a short window
// read afresh at every block, one period plus the live margin on (LiveMargin):
// a chord from the page sounds in the next block the stream renders, as soon
// as the callbacks' lateness lets it, still on its own sample inside it. A
// sender that keeps time by the frames themselves (the sequencer) reads
// streamClock() and stamps its events on the stream, so that their spacing in
// frames is exact whatever the map does between them.
//
// A driver that knows its stream broke (an overrun) says so, and the map starts
// afresh at once instead of placing notes a lost period late.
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
  // The frames from a clock-stamped due time to its sound on the running (or
  // last) stream.
  double outputLatencyFrames() const;
  // The same for a live event, as it stands now: one period plus the live
  // margin. Any thread.
  double liveLatencyFrames() const;
  // The live margin in force, in seconds. Any thread.
  double liveMarginSeconds() const { return live_margin_.seconds(); }
  // The most a render callback came late over the last few seconds. Any thread.
  double callbackLatenessSeconds() const { return live_margin_.callbackLatenessSeconds(); }
  // Breaks in the stream the driver has reported since the engine was made.
  std::uint64_t discontinuities() const { return discontinuities_.load(std::memory_order_relaxed); }
  OutputDriver& driver() { return driver_; }
  // The frame counter as a clock: what the sequencer plays against.
  const StreamClock& streamClock() const { return stream_clock_; }

 private:
  void prepareRender(const RenderFormat& format, const StreamTiming& timing) override;
  void render(float* left, float* right, std::uint32_t frames) noexcept override;
  void discontinuity() noexcept override {
    restart_map_ = true;
    discontinuities_.fetch_add(1, std::memory_order_relaxed);
  }

  OutputDriver& driver_;
  const Clock& clock_;
  RenderFormat wanted_;
  double latency_margin_;
  mutable std::mutex control_mutex_;  // never taken by the render thread
  RenderFormat prepared_;
  double latency_frames_ = 0.0;
  // The stream's period and rate, for liveLatencyFrames() from any thread.
  std::atomic<double> period_frames_{0.0};
  std::atomic<double> prepared_rate_{kDefaultSampleRate};
  std::atomic<AudioNode*> output_{nullptr};
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> discontinuities_{0};

  // Render thread only (and prepareRender(), before the stream's first block).
  std::uint32_t block_limit_ = 0;
  bool frames_are_clock_time_ = true;
  std::uint64_t frame_ = 0;
  bool restart_map_ = false;
  ClockFrameMap clock_map_;
  ClockFrameMap live_map_;
  LiveMargin live_margin_;
  StreamClock stream_clock_;  // followed by the render thread, read by any
};

}  // namespace quorel::audio
