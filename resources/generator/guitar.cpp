#include <cmath>
#include <complex>

#include "dsp.h"
#include "instrument.h"

// A steel-string acoustic guitar: a plucked string as a Karplus-Strong loop
// (delay line, a one-zero loss filter and an all-pass that tunes the fractional
// part of the period), started from the shape of a pick pull near the bridge.
// The string runs in two slightly different loops, one per polarisation, for a
// two-stage decay. The bridge force then drives the body: a few resonances
// (air cavity, top plate) that give the guitar its boom and warmth.
namespace quorel::instruments {
namespace {

class StringLoop {
 public:
  // brightness in (0, 0.5): the loss filter's second tap; smaller is brighter.
  StringLoop(double hz, double t60, double brightness, const std::vector<double>& pluck)
      : s_(brightness) {
    const double w = kTwoPi * hz / kSampleRate;
    const std::complex<double> loss = (1.0 - s_) + s_ * std::exp(std::complex<double>(0.0, -w));
    const double lossDelay = -std::arg(loss) / w;
    const double rest = kSampleRate / hz - lossDelay;
    length_ = static_cast<std::size_t>(std::floor(rest - 0.2));
    const double fraction = rest - static_cast<double>(length_);  // in [0.2, 1.2)
    // All-pass whose phase delay at the fundamental is exactly the fraction.
    a_ = std::sin(w * (1.0 - fraction) / 2.0) / std::sin(w * (1.0 + fraction) / 2.0);
    gain_ = std::pow(10.0, -3.0 / (t60 * hz)) / std::abs(loss);
    line_.assign(length_, 0.0);
    for (std::size_t i = 0; i < length_; ++i) {
      line_[i] = pluck[i * pluck.size() / length_];
    }
  }

  double next() {
    const double out = line_[pos_];
    const double lossOut = gain_ * ((1.0 - s_) * out + s_ * last_);
    last_ = out;
    const double tuned = a_ * lossOut + apIn_ - a_ * apOut_;
    apIn_ = lossOut;
    apOut_ = tuned;
    line_[pos_] = tuned;
    pos_ = (pos_ + 1) % length_;
    return out;
  }

 private:
  double s_;
  double a_ = 0.0, gain_ = 1.0;
  std::size_t length_ = 1, pos_ = 0;
  std::vector<double> line_;
  double last_ = 0.0, apIn_ = 0.0, apOut_ = 0.0;
};

// The string's displacement when the pick lets go: a triangle peaking at the
// pick point, roughened by a little noise, softened more for a gentle pluck.
std::vector<double> pluckShape(double hz, double v, std::uint64_t seed) {
  const auto n = static_cast<std::size_t>(kSampleRate / hz);
  const double pickPoint = 0.16;
  Noise noise(seed);
  Biquad soften = Biquad::lowPass(1200.0 + 7000.0 * v * v, 0.6);
  std::vector<double> shape(n);
  double mean = 0.0;
  for (int pass = 0; pass < 2; ++pass) {  // the second pass keeps the settled filter
    for (std::size_t i = 0; i < n; ++i) {
      const double x = static_cast<double>(i) / n;
      const double triangle = x < pickPoint ? x / pickPoint : (1.0 - x) / (1.0 - pickPoint);
      shape[i] = soften.process(triangle + 0.25 * noise.next());
    }
  }
  for (double s : shape) mean += s;
  mean /= static_cast<double>(n);
  for (double& s : shape) s -= mean;
  return shape;
}

std::vector<double> pluck(int note, int velocity) {
  const double f0 = midiToHz(note);
  const double v = velocity / 127.0;
  const double seconds = note < 55 ? 3.5 : 3.0;
  std::vector<double> out(static_cast<std::size_t>(seconds * kSampleRate), 0.0);

  const double t60 = 9.0 * std::exp(-(note - 40) / 30.0);
  const double brightness = 0.14 + 0.1 * (1.0 - v);
  const auto shape = pluckShape(f0, v, static_cast<std::uint64_t>(note * 977 + velocity));
  StringLoop vertical(f0, t60 * 0.6, brightness, shape);
  StringLoop horizontal(f0 * std::pow(2.0, 0.8 / 1200.0), t60 * 1.6, brightness + 0.05, shape);

  // Body modes of a dreadnought-sized steel-string guitar.
  struct Mode {
    Biquad filter;
    double gain;
  };
  Mode body[] = {
      {Biquad::bandPass(102.0, 14.0), 1.6}, {Biquad::bandPass(196.0, 18.0), 1.1},
      {Biquad::bandPass(385.0, 12.0), 0.6}, {Biquad::bandPass(560.0, 9.0), 0.45},
      {Biquad::bandPass(880.0, 6.0), 0.35}, {Biquad::bandPass(2400.0, 1.2), 0.25},
  };
  Biquad dryShape = Biquad::highPass(80.0, 0.7);
  Biquad top = Biquad::lowPass(7500.0 + 4000.0 * v, 0.7);
  Noise pickNoise(static_cast<std::uint64_t>(note) * 31u + 7u);
  Biquad pickTone = Biquad::highPass(2500.0, 0.7);

  double previous = 0.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double string = 0.75 * vertical.next() + 0.25 * horizontal.next();
    // The bridge feels the string's slope more than its position.
    const double force = string - 0.6 * previous;
    previous = string;
    double y = 0.8 * dryShape.process(force);
    for (auto& mode : body) y += mode.gain * mode.filter.process(force);
    const double t = i / kSampleRate;
    if (t < 0.01) y += 0.08 * v * pickTone.process(pickNoise.next()) * std::exp(-t / 0.0015);
    out[i] = top.process(y);
  }
  fadeOut(out, 0.4);
  return out;
}

}  // namespace

Instrument acousticGuitar() {
  return Instrument{
      .name = "guitar-acoustic",
      .description = "Steel-string acoustic guitar, E2 to E6, two velocity layers.",
      .lowKey = 40,
      .highKey = 88,
      .keyStep = 3,
      .layers = {{1, 72, 56}, {73, 127, 100}},
      .releaseSeconds = 0.25,
      .volumeDb = 0.0,
      .render = pluck,
  };
}

}  // namespace quorel::instruments
