#pragma once

#include <cstdint>

namespace quorel::audio {

// Scales a block by a gain that moves linearly from `start` to `target` over
// the block, reaching `target` on its last frame: a level change without a
// click. Returns the gain now applied, to be the next block's start.
inline float applyGainRamp(float* left, float* right, std::uint32_t frames, float start,
                           float target) noexcept {
  if (start == target) {
    for (std::uint32_t f = 0; f < frames; ++f) {
      left[f] *= target;
      right[f] *= target;
    }
    return target;
  }
  const float step = (target - start) / static_cast<float>(frames ? frames : 1);
  for (std::uint32_t f = 0; f < frames; ++f) {
    const float g = start + step * static_cast<float>(f + 1);
    left[f] *= g;
    right[f] *= g;
  }
  return target;
}

// A level that moves to each new target in a straight line over a fixed number
// of frames, however the blocks are cut: a level change that lands inside a
// block starts there and does not click. Render thread only.
class LevelRamp {
 public:
  explicit LevelRamp(float level = 1.0f) : current_(level), target_(level) {}

  void jumpTo(float level) {
    current_ = target_ = level;
    remaining_ = 0;
  }
  void rampTo(float target, std::uint32_t frames) {
    if (frames == 0) return jumpTo(target);
    target_ = target;
    remaining_ = frames;
    step_ = (target - current_) / static_cast<float>(frames);
  }
  float target() const { return target_; }

  // Scales the next `frames` frames.
  void apply(float* left, float* right, std::uint32_t frames) noexcept {
    std::uint32_t f = 0;
    for (; f < frames && remaining_ > 0; ++f, --remaining_) {
      current_ = remaining_ == 1 ? target_ : current_ + step_;
      left[f] *= current_;
      right[f] *= current_;
    }
    if (f == frames || current_ == 1.0f) return;
    for (; f < frames; ++f) {
      left[f] *= current_;
      right[f] *= current_;
    }
  }

 private:
  float current_;
  float target_;
  float step_ = 0.0f;
  std::uint32_t remaining_ = 0;
};

}  // namespace quorel::audio
