#include "platform/audio/output/peak_limiter.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorel::audio {

PeakLimiter::PeakLimiter(double sampleRate, double lookaheadSeconds, double releaseSeconds)
    : window_(std::max<std::size_t>(
          2, static_cast<std::size_t>(std::lround(lookaheadSeconds * sampleRate)))),
      release_step_(1.0 - std::exp(-1.0 / std::max(1.0, releaseSeconds * sampleRate))),
      delay_left_(window_),
      delay_right_(window_),
      delay_needed_(window_),
      min_frames_(window_),
      min_gains_(window_),
      minima_(window_) {
  reset();
}

void PeakLimiter::reset() {
  std::fill(delay_left_.begin(), delay_left_.end(), 0.0f);
  std::fill(delay_right_.begin(), delay_right_.end(), 0.0f);
  std::fill(delay_needed_.begin(), delay_needed_.end(), 1.0f);
  std::fill(minima_.begin(), minima_.end(), 1.0f);
  minima_sum_ = static_cast<double>(window_);
  min_head_ = min_size_ = 0;
  frame_ = 0;
  loud_until_ = 0;
  gain_ = 1.0;
  input_peak_ = 0.0f;
  least_gain_ = 1.0f;
}

namespace {

// The largest magnitude among n samples, four at a time.
float peakOf(const float* x, std::uint32_t n) {
  std::uint32_t i = 0;
  float result = 0.0f;
#if defined(__SSE2__)
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 peak = _mm_setzero_ps();
  for (; i + 4 <= n; i += 4) peak = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + i), magnitude), peak);
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, peak);
  result = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
#endif
  for (; i < n; ++i) result = std::max(result, std::abs(x[i]));
  return result;
}

}  // namespace

float PeakLimiter::slidingMinimum(std::uint64_t frame, float needed) {
  const std::size_t n = window_;
  // Candidates no smaller than the new one can never be the least again.
  while (min_size_ > 0 && min_gains_[(min_head_ + min_size_ - 1) % n] >= needed) --min_size_;
  // ... and the oldest leaves once it is out of the window.
  if (min_size_ > 0 && min_frames_[min_head_] + n <= frame) {
    min_head_ = (min_head_ + 1) % n;
    --min_size_;
  }
  const std::size_t back = (min_head_ + min_size_) % n;
  min_frames_[back] = frame;
  min_gains_[back] = needed;
  ++min_size_;
  return min_gains_[min_head_];
}

void PeakLimiter::process(const float* inLeft, const float* inRight, float* outLeft,
                          float* outRight, std::uint32_t frames) {
  const std::size_t n = window_;
  const float blockPeak = std::max(peakOf(inLeft, frames), peakOf(inRight, frames));
  input_peak_ = std::max(input_peak_, blockPeak);
  if (blockPeak <= kCeiling && gain_ == 1.0 && frame_ >= loud_until_) {
    // Nothing within two windows needed turning down and the gain is back at
    // unity: every minimum and every need is 1, so the frames only pass
    // through the delay line, and the state stays what the full steps would
    // leave.
    std::size_t slot = frame_ % n;
    // A window's end on the way sums the minima afresh, as the full step does.
    if (slot + frames >= n) minima_sum_ = static_cast<double>(n);
    // Each frame out is the one after the slot the frame in takes: up to the
    // line's end, a run of them is two copies each way.
    for (std::uint32_t i = 0; i < frames;) {
      if (slot == n - 1) {
        outLeft[i] = delay_left_[0];
        outRight[i] = delay_right_[0];
        delay_left_[slot] = inLeft[i];
        delay_right_[slot] = inRight[i];
        slot = 0;
        ++i;
        continue;
      }
      const std::size_t run = std::min<std::size_t>(frames - i, n - 1 - slot);
      std::copy_n(delay_left_.begin() + static_cast<std::ptrdiff_t>(slot + 1), run, outLeft + i);
      std::copy_n(delay_right_.begin() + static_cast<std::ptrdiff_t>(slot + 1), run, outRight + i);
      std::copy_n(inLeft + i, run, delay_left_.begin() + static_cast<std::ptrdiff_t>(slot));
      std::copy_n(inRight + i, run, delay_right_.begin() + static_cast<std::ptrdiff_t>(slot));
      slot += run;
      i += static_cast<std::uint32_t>(run);
    }
    frame_ += frames;
    if (frames > 0) {
      min_head_ = 0;
      min_size_ = 1;
      min_frames_[0] = frame_ - 1;
      min_gains_[0] = 1.0f;
    }
    return;
  }
  for (std::uint32_t i = 0; i < frames; ++i) {
    const float peak = std::max(std::abs(inLeft[i]), std::abs(inRight[i]));
    const float needed = peak > kCeiling ? kCeiling / peak : 1.0f;
    if (needed < 1.0f) loud_until_ = frame_ + 2 * n;

    const std::size_t slot = frame_ % n;
    const float minimum = slidingMinimum(frame_, needed);
    minima_sum_ += static_cast<double>(minimum) - static_cast<double>(minima_[slot]);
    minima_[slot] = minimum;
    // Summed afresh once a window, so that rounding never builds up.
    if (slot == n - 1) {
      minima_sum_ = 0.0;
      for (float m : minima_) minima_sum_ += static_cast<double>(m);
    }
    const double average = std::min(1.0, minima_sum_ / static_cast<double>(n));
    gain_ = std::min(average, gain_ + (1.0 - gain_) * release_step_);

    // The frame that leaves is the oldest in the delay line: it came in n - 1
    // frames ago, and every minimum in the average has seen it.
    // Its own need bounds the gain too, which only ever trims a rounding.
    const std::size_t oldest = (frame_ + 1) % n;
    const float g = std::min(static_cast<float>(gain_), delay_needed_[oldest]);
    outLeft[i] = delay_left_[oldest] * g;
    outRight[i] = delay_right_[oldest] * g;
    delay_left_[slot] = inLeft[i];
    delay_right_[slot] = inRight[i];
    delay_needed_[slot] = needed;
    least_gain_ = std::min(least_gain_, g);
    ++frame_;
  }
}

}  // namespace quorel::audio
