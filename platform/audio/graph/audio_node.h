#pragma once

#include <cstdint>

namespace quorel::audio {

inline constexpr double kDefaultSampleRate = 48000.0;

struct RenderFormat {
  double sampleRate = kDefaultSampleRate;
  std::uint32_t maxFrames = 1024;  // the most frames one render call asks for
};

// A node of the pull graph: stereo, 32-bit float, non-interleaved.
class AudioNode {
 public:
  virtual ~AudioNode() = default;

  // Off the render thread, before rendering starts and whenever the format
  // changes. Allocate here, never in render().
  virtual void prepare(const RenderFormat& format) = 0;

  // On the render thread: writes `frames` samples into each buffer, replacing
  // what was there. Never locks, allocates, logs or touches files.
  virtual void render(float* left, float* right, std::uint32_t frames) noexcept = 0;
};

}  // namespace quorel::audio
