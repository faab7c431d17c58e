#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio/graph/audio_node.h"
#include "platform/audio/output/output_driver.h"

namespace quorel::audio {

// Renders a pull graph into an output driver: each block asks the output node
// for its samples, and the node asks its inputs. Change the graph while the
// engine is stopped; levels and notes may change at any time.
//
// stop(), start(), pause() and setOutputNode() come from non-render threads and
// are serialised among themselves.
class AudioEngine final : private RenderSource {
 public:
  explicit AudioEngine(OutputDriver& driver, RenderFormat wanted = {});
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
  OutputDriver& driver() { return driver_; }

 private:
  void prepareRender(const RenderFormat& format) override;
  void render(float* left, float* right, std::uint32_t frames) noexcept override;

  OutputDriver& driver_;
  RenderFormat wanted_;
  mutable std::mutex control_mutex_;  // never taken by the render thread
  RenderFormat prepared_;
  std::atomic<AudioNode*> output_{nullptr};
  std::atomic<std::uint32_t> block_limit_{0};
  std::atomic<bool> running_{false};
};

}  // namespace quorel::audio
