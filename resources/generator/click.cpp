#include "click.h"

#include <cmath>

#include "dsp.h"

namespace quorel::instruments {
namespace {

struct Mode {
  double hz;
  double amplitude;
  double decaySeconds;  // time constant of the exponential
};

// A struck block of hard wood: a few inharmonic modes that die within
// milliseconds, over a very short burst of noise for the stick's contact.
std::vector<double> woodblock(const Mode (&modes)[3], double noiseLevel, double peak,
                              std::uint64_t seed) {
  std::vector<double> out(static_cast<std::size_t>(0.06 * kSampleRate), 0.0);
  Noise noise(seed);
  Biquad contact = Biquad::highPass(3000.0, 0.7);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = i / kSampleRate;
    double y = 0.0;
    for (const auto& m : modes)
      y += m.amplitude * std::sin(kTwoPi * m.hz * t) * std::exp(-t / m.decaySeconds);
    y += noiseLevel * contact.process(noise.next()) * std::exp(-t / 0.0007);
    out[i] = y;
  }
  fadeIn(out, 0.0002);
  fadeOut(out, 0.01);
  double top = 0.0;
  for (double x : out) top = std::max(top, std::abs(x));
  for (double& x : out) x *= peak / top;
  return out;
}

}  // namespace

std::vector<double> accentClick() {
  const Mode modes[3] = {{2150.0, 1.0, 0.008}, {3420.0, 0.55, 0.005}, {5380.0, 0.3, 0.003}};
  return woodblock(modes, 0.5, 0.9, 60);
}

std::vector<double> plainClick() {
  const Mode modes[3] = {{1480.0, 1.0, 0.007}, {2390.0, 0.35, 0.004}, {3700.0, 0.12, 0.002}};
  return woodblock(modes, 0.25, 0.5, 48);
}

}  // namespace quorel::instruments
