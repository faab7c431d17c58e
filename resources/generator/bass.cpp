#include <cmath>

#include "dsp.h"
#include "instrument.h"

// An electric bass played with the fingers, by additive synthesis: a
// stiff, long-sustaining string whose partials are set by the plucking point
// and seen through a magnetic pickup (which hears each partial as much as it
// moves at the pickup), rolled off by the soft fingertip and the amplifier.
// Two polarisations give the decay its slight second stage; the fingertip
// leaves a small low thump as the string is pushed and let go.
namespace quorel::instruments {
namespace {

std::vector<double> fingerPluck(int note, int velocity) {
  const double f0 = midiToHz(note);
  const double v = velocity / 127.0;
  std::vector<double> out(static_cast<std::size_t>(3.0 * kSampleRate), 0.0);

  const double B = 6e-5;
  // A firm pluck pulls the string nearer the bridge, which reaches higher partials.
  const double pluckPoint = 0.26 - 0.12 * v;
  const double pickupPoint = 0.17;
  const double fingerCutoff = 250.0 + 3000.0 * v * v;
  const double t60 = 9.0 * std::exp(-(note - 28) / 55.0);
  PartialBank bank;
  for (int n = 1; n <= 60; ++n) {
    const double hz = f0 * n * std::sqrt((1.0 + B * n * n) / (1.0 + B));
    if (hz > 9000.0) break;
    const double pluckShape = std::abs(std::sin(std::numbers::pi * n * pluckPoint)) / (n * n);
    const double pickup = std::abs(std::sin(std::numbers::pi * n * pickupPoint));
    const double finger = 1.0 / std::sqrt(1.0 + std::pow(hz / fingerCutoff, 4.0));
    // n^2 in the plucking shape is the displacement; the pickup hears velocity.
    const double amplitude = pluckShape * pickup * finger * n;
    if (amplitude < 1e-5) continue;
    const double t60n = 1.0 / (1.0 / t60 + 6e-7 * (hz * hz - f0 * f0));
    bank.add(hz, 0.55 * amplitude, t60n * 0.45);
    bank.add(hz * 1.00008, 0.45 * amplitude, t60n);
  }
  bank.renderAdd(out);

  // The fingertip: the partials grow over a millisecond or two, not at once,
  // and the string's push and release leave a dull thump.
  Noise noise(static_cast<std::uint64_t>(note) * 53u + static_cast<std::uint64_t>(velocity));
  Biquad thumpTone = Biquad::lowPass(350.0 + 300.0 * v, 0.9);
  Biquad amp = Biquad::lowPass(4500.0, 0.7);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = i / kSampleRate;
    double y = out[i] * (1.0 - std::exp(-t / 0.0012));
    if (t < 0.1) y += (0.15 + 0.15 * v) * thumpTone.process(noise.next()) * std::exp(-t / 0.012);
    out[i] = amp.process(y);
  }
  fadeOut(out, 0.5);
  return out;
}

}  // namespace

Instrument electricBass() {
  return Instrument{
      .name = "e-bass",
      .description = "Electric bass played with the fingers, E1 to G4, two velocity layers.",
      .lowKey = 28,
      .highKey = 67,
      .keyStep = 3,
      .layers = {{1, 72, 56}, {73, 127, 100}},
      .releaseSeconds = 0.15,
      .volumeDb = 0.0,
      .render = fingerPluck,
  };
}

}  // namespace quorel::instruments
