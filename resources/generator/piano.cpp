#include <cmath>

#include "dsp.h"
#include "instrument.h"

// A grand piano by additive synthesis of struck strings. Each key has two or
// three strings tuned a little apart, so that their partials beat; each string
// sounds its partials on two polarisations, one decaying fast (the prompt
// sound) and one slowly (the aftersound), which gives the piano's two-stage
// decay. Partials are stretched by the string's stiffness, shaped by where the
// hammer strikes and by how hard: a harder blow is shorter and so brighter.
// The felt and the key leave a short knock at the attack.
namespace quorel::instruments {
namespace {

double lerp(double a, double b, double t) {
  return a + (b - a) * t;
}

// Stiffness grows steeply towards the treble, with a smaller rise in the
// lowest wound strings.
double inharmonicity(int note) {
  const double log10B =
      note < 40 ? -4.0 + (40 - note) / 19.0 * 0.5 : -4.0 + (note - 40) / 68.0 * 2.2;
  return std::pow(10.0, log10B);
}

int stringsPerKey(int note) {
  return note < 46 ? 2 : 3;
}

std::vector<double> strike(int note, int velocity) {
  const double f0 = midiToHz(note);
  const double v = velocity / 127.0;
  const double across = (note - 21) / 87.0;  // 0 at A0, 1 at C8
  const double seconds = lerp(6.5, 2.5, across);
  std::vector<double> out(static_cast<std::size_t>(seconds * kSampleRate), 0.0);

  const double B = inharmonicity(note);
  const double strikePoint = lerp(0.115, 0.09, across);
  // Contact time of the hammer sets how far up the partials reach.
  const double hammerCutoff =
      std::max(1.5 * f0, (450.0 + 3800.0 * v * v) * std::pow(f0 / 261.6, 0.35));
  const double slowT60 = 60.0 * std::exp(-(note - 21) / 26.0);
  const double promptT60 = slowT60 / 2.5;
  const double promptShare = 0.7;

  Noise detuneNoise(static_cast<std::uint64_t>(note) * 7919u);
  const double spreadCents = 0.6 + 0.9 * (0.5 + 0.5 * detuneNoise.next());
  const int strings = stringsPerKey(note);
  const double offsets2[] = {-0.5, 0.5};
  const double offsets3[] = {-0.5, 0.12, 0.5};

  const double topHz = std::min(14000.0, 0.45 * kSampleRate);
  PartialBank bank;
  for (int s = 0; s < strings; ++s) {
    const double cents = spreadCents * (strings == 2 ? offsets2[s] : offsets3[s]);
    const double stringHz = f0 * std::pow(2.0, cents / 1200.0);
    for (int n = 1; n <= 90; ++n) {
      // The first partial is the note itself; the rest are stretched.
      const double hz = stringHz * n * std::sqrt((1.0 + B * n * n) / (1.0 + B));
      if (hz > topHz) break;
      const double shape = std::abs(std::sin(std::numbers::pi * n * strikePoint));
      const double felt = 1.0 / std::sqrt(1.0 + std::pow(hz / hammerCutoff, 4.0));
      const double amplitude = shape / std::sqrt(n) * felt / strings;
      if (amplitude < 1e-5) continue;
      // Higher partials lose energy faster (air and internal friction).
      const double extraLoss = 4.5e-8 * (hz * hz - f0 * f0);
      const double slow = 1.0 / (1.0 / slowT60 + extraLoss);
      const double prompt = 1.0 / (1.0 / promptT60 + 2.0 * extraLoss);
      bank.add(hz, amplitude * promptShare, prompt);
      // The second polarisation sits a hair higher, which keeps the tail alive.
      bank.add(hz * 1.00012, amplitude * (1.0 - promptShare), slow);
    }
  }
  bank.renderAdd(out);

  // The knock: felt on string and key on key bed, a short burst of low noise
  // that grows with the blow, and a soft thump from the soundboard.
  Noise noise(static_cast<std::uint64_t>(note) * 131u + static_cast<std::uint64_t>(velocity));
  Biquad knockTone = Biquad::lowPass(900.0 + 3500.0 * v, 0.7);
  Biquad thumpTone = Biquad::bandPass(110.0, 1.5);
  const double knockLevel = 0.15 + 0.3 * v;
  const std::size_t knockLength = static_cast<std::size_t>(0.08 * kSampleRate);
  for (std::size_t i = 0; i < knockLength && i < out.size(); ++i) {
    const double t = i / kSampleRate;
    const double n = noise.next();
    out[i] += knockLevel * knockTone.process(n) * std::exp(-t / 0.006);
    out[i] += knockLevel * 2.5 * thumpTone.process(n) * std::exp(-t / 0.02);
  }

  fadeOut(out, 0.5);
  return out;
}

}  // namespace

Instrument piano() {
  return Instrument{
      .name = "piano",
      .description = "Grand piano, A0 to C8, three velocity layers.",
      .lowKey = 21,
      .highKey = 108,
      .keyStep = 3,
      .layers = {{1, 63, 48}, {64, 95, 82}, {96, 127, 118}},
      .releaseSeconds = 0.4,
      .volumeDb = 0.0,
      .render = strike,
  };
}

}  // namespace quorel::instruments
