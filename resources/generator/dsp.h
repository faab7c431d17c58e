#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

// Small signal-processing pieces shared by the instrument models.
namespace quorel::instruments {

inline constexpr double kSampleRate = 48000.0;
inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

inline double midiToHz(int note) {
  return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// A decay time to silence (-60 dB) as the per-sample factor of an exponential.
inline double decayFactor(double t60Seconds) {
  return std::exp(-6.907755278982137 / (t60Seconds * kSampleRate));
}

// Deterministic noise: every sample of every build is identical, so the bundle
// does not change from one build to the next.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  // Uniform in [-1, 1).
  double next() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
  }

 private:
  std::uint64_t state_;
};

// Transposed direct form II biquad with the usual cookbook designs.
class Biquad {
 public:
  static Biquad lowPass(double hz, double q) { return design(hz, q, Kind::LowPass); }
  static Biquad highPass(double hz, double q) { return design(hz, q, Kind::HighPass); }
  // Band pass with 0 dB at the centre.
  static Biquad bandPass(double hz, double q) { return design(hz, q, Kind::BandPass); }

  double process(double x) {
    double y = b0_ * x + z1_;
    z1_ = b1_ * x - a1_ * y + z2_;
    z2_ = b2_ * x - a2_ * y;
    return y;
  }

 private:
  enum class Kind { LowPass, HighPass, BandPass };
  static Biquad design(double hz, double q, Kind kind) {
    const double w = kTwoPi * std::min(hz, 0.45 * kSampleRate) / kSampleRate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    Biquad f;
    switch (kind) {
      case Kind::LowPass:
        f.b0_ = f.b2_ = (1.0 - c) / 2.0 / a0;
        f.b1_ = (1.0 - c) / a0;
        break;
      case Kind::HighPass:
        f.b0_ = f.b2_ = (1.0 + c) / 2.0 / a0;
        f.b1_ = -(1.0 + c) / a0;
        break;
      case Kind::BandPass:
        f.b0_ = alpha / a0;
        f.b1_ = 0.0;
        f.b2_ = -alpha / a0;
        break;
    }
    f.a1_ = -2.0 * c / a0;
    f.a2_ = (1.0 - alpha) / a0;
    return f;
  }

  double b0_ = 1.0, b1_ = 0.0, b2_ = 0.0, a1_ = 0.0, a2_ = 0.0;
  double z1_ = 0.0, z2_ = 0.0;
};

// A bank of exponentially decaying sinusoids, all starting at phase zero (so a
// note starts from silence without a click). Each one is a complex phasor
// turned and shrunk by a constant factor per sample; partials that have died
// away are dropped as the render goes on, so most of the cost sits in the
// attack.
class PartialBank {
 public:
  void add(double hz, double amplitude, double t60Seconds) {
    if (hz <= 0.0 || hz >= 0.45 * kSampleRate || amplitude <= 0.0) return;
    const double r = decayFactor(t60Seconds);
    const double w = kTwoPi * hz / kSampleRate;
    re_.push_back(amplitude);
    im_.push_back(0.0);
    wr_.push_back(r * std::cos(w));
    wi_.push_back(r * std::sin(w));
  }

  // Adds the bank's sum into out[0..n).
  void renderAdd(std::vector<double>& out) {
    constexpr std::size_t kBlock = 256;
    for (std::size_t start = 0; start < out.size() && !re_.empty(); start += kBlock) {
      const std::size_t end = std::min(out.size(), start + kBlock);
      const std::size_t count = re_.size();
      double* re = re_.data();
      double* im = im_.data();
      const double* wr = wr_.data();
      const double* wi = wi_.data();
      for (std::size_t t = start; t < end; ++t) {
        double sum = 0.0;
        for (std::size_t j = 0; j < count; ++j) {
          const double r = re[j] * wr[j] - im[j] * wi[j];
          const double i = re[j] * wi[j] + im[j] * wr[j];
          re[j] = r;
          im[j] = i;
          sum += i;
        }
        out[t] += sum;
      }
      prune();
    }
  }

 private:
  void prune() {
    std::size_t kept = 0;
    for (std::size_t j = 0; j < re_.size(); ++j) {
      if (re_[j] * re_[j] + im_[j] * im_[j] < 1e-12) continue;  // below -120 dB
      re_[kept] = re_[j];
      im_[kept] = im_[j];
      wr_[kept] = wr_[j];
      wi_[kept] = wi_[j];
      ++kept;
    }
    re_.resize(kept);
    im_.resize(kept);
    wr_.resize(kept);
    wi_.resize(kept);
  }

  std::vector<double> re_, im_, wr_, wi_;
};

// Raised-cosine fade from silence over the first `seconds` of the buffer.
inline void fadeIn(std::vector<double>& x, double seconds) {
  const std::size_t n = std::min(x.size(), static_cast<std::size_t>(seconds * kSampleRate));
  for (std::size_t i = 0; i < n; ++i) x[i] *= 0.5 - 0.5 * std::cos(std::numbers::pi * i / n);
}

// Raised-cosine fade to silence over the last `seconds` of the buffer.
inline void fadeOut(std::vector<double>& x, double seconds) {
  const std::size_t n = std::min(x.size(), static_cast<std::size_t>(seconds * kSampleRate));
  for (std::size_t i = 0; i < n; ++i) {
    const double g = 0.5 + 0.5 * std::cos(std::numbers::pi * (i + 1.0) / n);
    x[x.size() - n + i] *= g;
  }
}

}  // namespace quorel::instruments
