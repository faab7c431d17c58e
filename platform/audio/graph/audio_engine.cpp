#include "platform/audio/graph/audio_engine.h"

#include <algorithm>

#include "platform/audio/graph/denormals.h"

namespace quorel::audio {

AudioEngine::AudioEngine(OutputDriver& driver, const Clock& clock, RenderFormat wanted,
                         double latencyMarginSeconds)
    : driver_(driver),
      clock_(clock),
      wanted_(wanted),
      latency_margin_(std::max(0.0, latencyMarginSeconds)),
      prepared_(wanted),
      stream_clock_(clock) {}

AudioEngine::~AudioEngine() {
  stop();
}

void AudioEngine::stop() {
  std::lock_guard lock(control_mutex_);
  driver_.stop();
  running_.store(false, std::memory_order_release);
}

void AudioEngine::pause() {
  stop();
}

std::optional<std::string> AudioEngine::start() {
  std::lock_guard lock(control_mutex_);
  if (running_.load(std::memory_order_acquire)) return std::nullopt;
  if (!output_.load(std::memory_order_acquire)) return "the engine has no output node";
  if (auto error = driver_.start(*this, wanted_)) return error;
  running_.store(true, std::memory_order_release);
  return std::nullopt;
}

void AudioEngine::setOutputNode(AudioNode* node) {
  std::lock_guard lock(control_mutex_);
  output_.store(node, std::memory_order_release);
}

RenderFormat AudioEngine::format() const {
  std::lock_guard lock(control_mutex_);
  return prepared_;
}

double AudioEngine::outputLatencyFrames() const {
  std::lock_guard lock(control_mutex_);
  return latency_frames_;
}

double AudioEngine::liveLatencyFrames() const {
  const double period = period_frames_.load(std::memory_order_relaxed);
  if (period == 0.0) return 0.0;  // offline: no latency at all
  return period + live_margin_.seconds() * prepared_rate_.load(std::memory_order_relaxed);
}

void AudioEngine::prepareRender(const RenderFormat& format, const StreamTiming& timing) {
  // Called by the driver from inside start(), which holds control_mutex_, before
  // the stream's first block: nothing renders now.
  prepared_ = format;
  block_limit_ = format.maxFrames;
  frames_are_clock_time_ = timing.framesAreClockTime;
  prepared_rate_.store(format.sampleRate, std::memory_order_relaxed);
  restart_map_ = false;
  if (timing.framesAreClockTime) {
    frame_ = timing.firstFrame;
    latency_frames_ = 0.0;
    period_frames_.store(0.0, std::memory_order_relaxed);
    stream_clock_.follow(0.0, format.sampleRate);
  } else {
    // A real-time stream carries on the count of the last one, so that stamps
    // already mapped onto it stay in order.
    latency_frames_ = timing.periodFrames + latency_margin_ * format.sampleRate;
    period_frames_.store(timing.periodFrames, std::memory_order_relaxed);
    clock_map_.reset(format.sampleRate, kClockWindowSeconds);
    // The window must hold the last callbacks whatever the period.
    live_map_.reset(format.sampleRate, std::max(kLiveClockWindowSeconds,
                                                3.0 * timing.periodFrames / format.sampleRate));
    // Until the first block measures it, the stream starts now: what the
    // sequencer stamps in the meantime lands a latency ahead, not where the
    // last stream's map (or none) would put it.
    stream_clock_.follow(
        static_cast<double>(frame_) + latency_frames_ - clock_.now() * format.sampleRate,
        format.sampleRate);
  }
  if (AudioNode* node = output_.load(std::memory_order_acquire)) node->prepare(format);
}

void AudioEngine::render(float* left, float* right, std::uint32_t frames) noexcept {
  DenormalsFlushedToZero guard;
  AudioNode* node = output_.load(std::memory_order_acquire);
  if (!node || block_limit_ == 0) {
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    frame_ += frames;
    return;
  }
  BlockTime time;
  time.rate = prepared_.sampleRate;
  LiveLateness lateNotes;
  double now = 0.0;
  if (!frames_are_clock_time_) {
    now = clock_.now();
    if (restart_map_) {
      restart_map_ = false;
      clock_map_.restart();
      live_map_.restart();
    }
    time.origin = clock_map_.update(frame_, now) + latency_frames_;
    const double liveReference = live_map_.update(frame_, now);
    live_margin_.callbackLate(now, live_map_.lateness());
    time.liveOrigin = liveReference + period_frames_.load(std::memory_order_relaxed) +
                      live_margin_.seconds() * time.rate;
    time.liveLateness = &lateNotes;
  }
  stream_clock_.follow(time.origin, time.rate);
  for (std::uint32_t done = 0; done < frames;) {
    const std::uint32_t n = std::min(block_limit_, frames - done);
    time.frame = frame_;
    node->render(left + done, right + done, n, time);
    frame_ += n;
    done += n;
  }
  if (lateNotes.worstFrames > 0.0) live_margin_.noteLate(now, lateNotes.worstFrames / time.rate);
}

}  // namespace quorel::audio
