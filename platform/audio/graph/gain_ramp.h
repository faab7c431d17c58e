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

}  // namespace quorel::audio
