#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <vector>

#include "platform/audio/graph/audio_node.h"

namespace quorel::audio {

// Sums the nodes connected into it and applies its output level.
//
// Inputs change off the render thread (normally while the engine is stopped);
// the render thread reads them through atomics, so a change never blocks it.
// Nodes connected here are owned elsewhere and must outlive the mixer's use.
class MixerNode final : public AudioNode {
 public:
  static constexpr std::size_t kMaxInputs = kMaxMixerInputs;

  explicit MixerNode(float level = 1.0f) : level_(level), applied_level_(level) {}

  void setLevel(float level) { level_.store(level, std::memory_order_relaxed); }
  float level() const { return level_.load(std::memory_order_relaxed); }

  void removeAllInputs();
  // False when the mixer is full or the node is the mixer itself.
  bool addInput(AudioNode& node);
  std::size_t inputCount() const { return count_.load(std::memory_order_acquire); }
  AudioNode* input(std::size_t index) const;

  void prepare(const RenderFormat& format) override;
  void render(float* left, float* right, std::uint32_t frames,
              const BlockTime& time) noexcept override;

 private:
  std::atomic<float> level_;
  float applied_level_;  // render thread only: where the last block's ramp ended
  std::array<std::atomic<AudioNode*>, kMaxInputs> inputs_{};
  std::atomic<std::size_t> count_{0};
  std::vector<float> scratch_left_, scratch_right_;
};

}  // namespace quorel::audio
