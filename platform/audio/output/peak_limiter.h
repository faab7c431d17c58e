#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorel::audio {

// A clean look-ahead limiter for what is written to a file: no sample leaves
// it louder than the ceiling, so a dense chord never clips, and below the
// ceiling it changes nothing at all (the gain is exactly 1).
//
// How: each frame needs the gain ceiling / peak (1 when it is below the
// ceiling). The gain applied is the moving average, over the look-ahead, of the
// least gain needed within the look-ahead; every frame it averages over comes
// no later than the frame that needs it, so the gain has fallen smoothly to
// what that frame needs by the time the frame leaves the delay line. It then
// rises back no faster than the release allows, so a sustained loud passage is
// turned down, not distorted. Frames leave latency() frames after they come in.
//
// Allocates only when made; process() never allocates, locks or logs.
class PeakLimiter {
 public:
  static constexpr float kCeiling = 0.891251f;  // -1 dBFS: room for the peaks between samples

  explicit PeakLimiter(double sampleRate, double lookaheadSeconds = 0.005,
                       double releaseSeconds = 0.1);

  // Back to silence and unity gain, with an empty delay line.
  void reset();
  // Takes `frames` stereo frames in and gives as many out, each the frame that
  // came in latency() frames earlier (silence before the first), limited.
  void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
               std::uint32_t frames);
  std::size_t latency() const { return window_ - 1; }

  // Since the last reset: the largest magnitude that came in, and the least
  // gain applied (1 when the limiter never acted).
  float inputPeak() const { return input_peak_; }
  float leastGain() const { return least_gain_; }

 private:
  // The least needed gain among the last `window_` frames, kept as a queue of
  // candidates whose gains rise from front to back.
  float slidingMinimum(std::uint64_t frame, float needed);

  std::size_t window_;
  double release_step_;

  std::vector<float> delay_left_, delay_right_;  // the last window_ frames in
  std::vector<float> delay_needed_;              // and the gain each needs
  std::vector<std::uint64_t> min_frames_;        // ring of candidates: frame, gain
  std::vector<float> min_gains_;
  std::size_t min_head_ = 0, min_size_ = 0;
  std::vector<float> minima_;  // the last window_ sliding minima, for the average
  double minima_sum_ = 0.0;
  std::uint64_t frame_ = 0;
  // Until this frame some minimum or need in the windows may be below 1.
  std::uint64_t loud_until_ = 0;
  double gain_ = 1.0;
  float input_peak_ = 0.0f;
  float least_gain_ = 1.0f;
};

}  // namespace quorel::audio
