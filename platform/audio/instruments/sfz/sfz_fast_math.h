#pragma once

#include <cmath>
#include <cstdint>

namespace quorel::audio::sfz {

// Math that a voice does every control period, where the C library's general
// functions cost more than the rest of the step. Each is exact to a few parts
// in ten million, well past what a gain, a pitch or a cutoff needs.

// A phase as a fraction of a turn in 32 bits: it wraps by itself.
inline constexpr double kTurn = 4294967296.0;

// sin(2 pi phase / 2^32).
inline float sineOfTurn(std::uint32_t phase) {
  // Folded to within a quarter turn of zero, where an odd polynomial suffices.
  std::int64_t p = static_cast<std::int32_t>(phase);  // -1/2 .. 1/2 turn
  constexpr std::int64_t kQuarter = std::int64_t{1} << 30, kHalf = kQuarter * 2;
  if (p > kQuarter) p = kHalf - p;
  if (p < -kQuarter) p = -kHalf - p;
  constexpr float kRadiansPerStep = static_cast<float>(6.283185307179586 / kTurn);
  const float x = static_cast<float>(p) * kRadiansPerStep, x2 = x * x;
  // Taylor to x^11: off by at most 6e-8 at a quarter turn.
  float sum = -1.0f / 39916800;
  sum = sum * x2 + 1.0f / 362880;
  sum = sum * x2 - 1.0f / 5040;
  sum = sum * x2 + 1.0f / 120;
  sum = sum * x2 - 1.0f / 6;
  return x + x * x2 * sum;
}

inline float cosineOfTurn(std::uint32_t phase) {
  return sineOfTurn(phase + (std::uint32_t{1} << 30));
}

// 10^(db / 20).
inline float dbToGain(float db) {
  return std::exp2(db * 0.16609640474436813f);  // log2(10) / 20
}

}  // namespace quorel::audio::sfz
