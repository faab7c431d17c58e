#include "platform/audio/graph/audio_engine.h"

#include <algorithm>

#include "platform/audio/graph/denormals.h"

namespace quorel::audio {

AudioEngine::AudioEngine(OutputDriver& driver, RenderFormat wanted)
    : driver_(driver), wanted_(wanted), prepared_(wanted) {}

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

void AudioEngine::prepareRender(const RenderFormat& format) {
  // Called by the driver from inside start(), which holds control_mutex_.
  prepared_ = format;
  block_limit_.store(format.maxFrames, std::memory_order_release);
  if (AudioNode* node = output_.load(std::memory_order_acquire)) node->prepare(format);
}

void AudioEngine::render(float* left, float* right, std::uint32_t frames) noexcept {
  DenormalsFlushedToZero guard;
  AudioNode* node = output_.load(std::memory_order_acquire);
  const std::uint32_t limit = block_limit_.load(std::memory_order_acquire);
  if (!node || limit == 0) {
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    return;
  }
  for (std::uint32_t done = 0; done < frames;) {
    const std::uint32_t n = std::min(limit, frames - done);
    node->render(left + done, right + done, n);
    done += n;
  }
}

}  // namespace quorel::audio
