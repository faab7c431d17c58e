#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorel::audio::sfz {

// Math that a voice does every control period, where the C library's general
// functions cost more than the rest of the step. Each is exact to a few parts
// in ten million, well past what a gain, a pitch or a cutoff needs.

// Four floats in one vector, which the compiler maps to SIMD registers where
// the target has them.
using FloatLanes = float __attribute__((vector_size(16)));

inline FloatLanes loadLanes(const float* p) {
  FloatLanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void storeLanes(float* p, FloatLanes v) {
  std::memcpy(p, &v, sizeof v);
}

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

// 2^x for |x| up to 126: a power of two times a polynomial for the rest,
// within 1e-7 of the true value.
inline float exp2Fast(float x) {
  x = std::clamp(x, -126.0f, 126.0f);
  const int whole = static_cast<int>(x + (x >= 0 ? 0.5f : -0.5f));
  const float f = x - static_cast<float>(whole);  // -1/2 .. 1/2
  // A least-squares fit of 2^f in relative error, degree 6.
  float p = 1.4990868e-4f;
  p = p * f + 1.3393088e-3f;
  p = p * f + 9.6196737e-3f;
  p = p * f + 5.5503473e-2f;
  p = p * f + 2.4022637e-1f;
  p = p * f + 6.9314718e-1f;
  p = p * f + 1.0f;
  return p * std::bit_cast<float>(static_cast<std::uint32_t>(whole + 127) << 23);
}

// 10^(db / 20).
inline float dbToGain(float db) {
  return exp2Fast(db * 0.16609640474436813f);  // log2(10) / 20
}

}  // namespace quorel::audio::sfz
