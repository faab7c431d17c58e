/*
 * Designs a voice's filter from cutoff, resonance and gain, and runs it over blocks of samples.
 * setup() picks the number of sections and clears their state, set() turns the three values into
 * target coefficients, and process() moves the current ones there as it filters, each section
 * reading what the one before it wrote. A caller with its own loop uses beginSection() and
 * endSection() instead, for a filter of one section. After setup(), set() must come before any
 * samples, since setup() leaves the earlier coefficients standing.
 */
#include "platform/audio/instruments/sfz/sfz_filter.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/instruments/sfz/sfz_fast_math.h"

namespace quorel::audio::sfz {
namespace {

struct Design {
  double b0, b1, b2, a0, a1, a2;
};

// The angle of a cutoff, in the forms the sections need. Taken from the sine
// and cosine of half the angle, in single precision: cheap enough to run every
// control period, and exact for low cutoffs, where 1 - cos(w) would cancel.
struct Angle {
  double sin, cos, oneMinusCos, tanHalf;
};
Angle angleOf(double hz, double sampleRate) {
  // Half the angle as a fraction of a turn: 12000 Hz at a rate of 48000 gives 0.125, so s and c
  // are both about 0.707, the full angle's sine is 1, its cosine 0 and tanHalf 1.
  const auto half = static_cast<std::uint32_t>(hz / (2 * sampleRate) * kTurn);
  const double s = sineOfTurn(half), c = cosineOfTurn(half);
  return {2 * s * c, 1 - 2 * s * s, 2 * s * s, s / c};
}

// The second-order sections of the audio EQ cookbook, and the first-order
// ones through the bilinear transform, each prewarped at its cutoff.
Design lowpass(const Angle& a, double q) {
  double alpha = a.sin / (2 * q);
  return {a.oneMinusCos / 2, a.oneMinusCos, a.oneMinusCos / 2, 1 + alpha, -2 * a.cos, 1 - alpha};
}
Design highpass(const Angle& a, double q) {
  double alpha = a.sin / (2 * q), onePlusCos = 2 - a.oneMinusCos;
  return {onePlusCos / 2, -onePlusCos, onePlusCos / 2, 1 + alpha, -2 * a.cos, 1 - alpha};
}
Design bandpass(const Angle& a, double q) {
  double alpha = a.sin / (2 * q);
  return {alpha, 0, -alpha, 1 + alpha, -2 * a.cos, 1 - alpha};
}
Design notch(const Angle& a, double q) {
  double alpha = a.sin / (2 * q);
  return {1, -2 * a.cos, 1, 1 + alpha, -2 * a.cos, 1 - alpha};
}
Design peaking(const Angle& an, double q, double db) {
  // Half the decibels go into a, since numerator and denominator each bring it in once and the
  // peak is a squared: 12 dB gives an a of about 2 and a peak of about 4.
  double c = an.cos, alpha = an.sin / (2 * q), a = std::pow(10.0, db / 40);
  return {1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a};
}
Design shelf(const Angle& an, double db, bool high) {
  double c = an.cos, a = std::pow(10.0, db / 40);
  // The slope is fixed, as for a Q of 0.707, so the resonance has no bearing on a shelf.
  double beta = 2 * std::sqrt(a) * an.sin / 2 * std::sqrt(2.0);
  double sign = high ? -1 : 1;
  return {a * ((a + 1) - sign * (a - 1) * c + beta),  sign * 2 * a * ((a - 1) - sign * (a + 1) * c),
          a * ((a + 1) - sign * (a - 1) * c - beta),  (a + 1) + sign * (a - 1) * c + beta,
          -sign * 2 * ((a - 1) + sign * (a + 1) * c), (a + 1) + sign * (a - 1) * c - beta};
}
Design onePole(const Angle& a, bool high) {
  double k = a.tanHalf;
  return high ? Design{1, -1, 0, 1 + k, k - 1, 0} : Design{k, k, 0, 1 + k, k - 1, 0};
}
Design allpass(const Angle& a) {
  double k = a.tanHalf;
  return {k - 1, 1 + k, 0, 1 + k, k - 1, 0};
}

// The Butterworth sections of a fourth- and sixth-order filter, lowest Q
// first; resonance raises the last.
constexpr double kButterworth4[] = {0.5411961, 1.3065630};
constexpr double kButterworth6[] = {0.5176381, 0.7071068, 1.9318517};

// Must agree with the number of designs set() fills for each type: set() reads that many entries,
// and they start out uninitialised.
int stagesOf(FilterType type) {
  switch (type) {
    case FilterType::Lpf4p:
    case FilterType::Hpf4p:
    case FilterType::Bpf1p:
      return 2;
    case FilterType::Lpf6p:
    case FilterType::Hpf6p:
      return 3;
    default:
      return 1;
  }
}

}  // namespace

void VoiceFilter::setup(FilterType type, int channels) {
  type_ = type;
  stages_ = stagesOf(type);
  channels_ = channels == 2 ? 2 : 1;
  fresh_ = true;
  gliding_ = false;
  lastCutoff_ = -1;
  for (auto& stage : state_) {
    for (auto& channel : stage) channel[0] = channel[1] = 0;
  }
}

void VoiceFilter::set(float cutoff, float resonance, float gain, double sampleRate) {
  if (!active()) return;
  // The values are compared as given, before clamping. An unchanged response skips the design work
  // and leaves a glide that still waits for its block in place.
  if (!fresh_ && cutoff == lastCutoff_ && resonance == lastResonance_ && gain == lastGain_) return;
  lastCutoff_ = cutoff;
  lastResonance_ = resonance;
  lastGain_ = gain;
  const double nyquistBound = 0.49 * sampleRate;
  // Up to 0.49 of the rate, half the angle stays at or below 0.245 of a turn, short of the quarter
  // where its cosine reaches zero and tanHalf has no finite value.
  const double hz = std::clamp(static_cast<double>(cutoff), 5.0, nyquistBound);
  const Angle w = angleOf(hz, sampleRate);
  // Beyond 40 dB a peak only rings; far below 0 dB the filter only dulls.
  resonance = std::clamp(resonance, -20.0f, 40.0f);
  gain = std::clamp(gain, -60.0f, 48.0f);
  // The resonance is the gain at the cutoff, as the reference players read
  // it: 0 dB is a Q of 1, a little above a Butterworth response.
  if (resonance != lastBoostDb_) {
    lastBoostDb_ = resonance;
    boost_ = std::pow(10.0f, resonance / 20.0f);
  }
  const double boost = boost_;
  const double q = boost;
  Design designs[kMaxStages];
  switch (type_) {
    case FilterType::Lpf1p:
      designs[0] = onePole(w, false);
      break;
    case FilterType::Hpf1p:
      designs[0] = onePole(w, true);
      break;
    case FilterType::Apf1p:
      designs[0] = allpass(w);
      break;
    case FilterType::Bpf1p:
      designs[0] = onePole(w, true);
      designs[1] = onePole(w, false);
      break;
    case FilterType::Brf1p:
      designs[0] = notch(w, 0.5);
      break;
    case FilterType::Lpf2p:
      designs[0] = lowpass(w, q);
      break;
    case FilterType::Hpf2p:
      designs[0] = highpass(w, q);
      break;
    case FilterType::Bpf2p:
      designs[0] = bandpass(w, q);
      break;
    case FilterType::Brf2p:
      designs[0] = notch(w, q);
      break;
    case FilterType::Lpf4p:
    case FilterType::Hpf4p:
    case FilterType::Lpf6p:
    case FilterType::Hpf6p: {
      const bool six = type_ == FilterType::Lpf6p || type_ == FilterType::Hpf6p;
      const bool high = type_ == FilterType::Hpf4p || type_ == FilterType::Hpf6p;
      const double* qs = six ? kButterworth6 : kButterworth4;
      for (int s = 0; s < stages_; ++s) {
        // The Butterworth Qs of either order multiply to about 0.707, so with the boost on one
        // section alone the gain at the cutoff is 0.707 times boost. At 20 dB the last Q of the
        // fourth-order filter goes from 1.307 to 13.07.
        const double stageQ = s == stages_ - 1 ? qs[s] * boost : qs[s];
        designs[s] = high ? highpass(w, stageQ) : lowpass(w, stageQ);
      }
      break;
    }
    case FilterType::Pkf2p:
      // The resonance is the height of the peak.
      designs[0] = peaking(w, 1.0, resonance);
      break;
    case FilterType::Peq:
      designs[0] = peaking(w, q, gain);
      break;
    case FilterType::Lsh:
      designs[0] = shelf(w, gain, false);
      break;
    case FilterType::Hsh:
      designs[0] = shelf(w, gain, true);
      break;
  }
  for (int s = 0; s < stages_; ++s) {
    const Design& d = designs[s];
    const double scale = 1 / d.a0;
    target_[s] = {static_cast<float>(d.b0 * scale), static_cast<float>(d.b1 * scale),
                  static_cast<float>(d.b2 * scale), static_cast<float>(d.a1 * scale),
                  static_cast<float>(d.a2 * scale)};
    if (fresh_) current_[s] = target_[s];
  }
  // A glide starts from current_, so a second set() before the next block changes the goal but not
  // the starting point.
  gliding_ = !fresh_;
  fresh_ = false;
}

template <int Channels>
void VoiceFilter::run(float* left, float* right, int n) {
  for (int s = 0; s < stages_; ++s) {
    Coefficients c = current_[s];
    Coefficients step{};
    if (gliding_ && n > 0) {
      // The step is added before each frame is filtered, so the last of the n frames already uses
      // the target: b0 going from 0.2 to 0.6 over 4 frames runs 0.3, 0.4, 0.5, 0.6.
      const float k = 1.0f / static_cast<float>(n);
      step = {(target_[s].b0 - c.b0) * k, (target_[s].b1 - c.b1) * k, (target_[s].b2 - c.b2) * k,
              (target_[s].a1 - c.a1) * k, (target_[s].a2 - c.a2) * k};
    }
    float l1 = state_[s][0][0], l2 = state_[s][0][1];
    float r1 = state_[s][1][0], r2 = state_[s][1][1];
    const bool glide = gliding_;
    for (int i = 0; i < n; ++i) {
      if (glide) {
        c.b0 += step.b0, c.b1 += step.b1, c.b2 += step.b2, c.a1 += step.a1, c.a2 += step.a2;
      }
      const float x = left[i];
      const float y = c.b0 * x + l1;
      // This reads the second state's old value, so it must come before that state is updated.
      l1 = c.b1 * x - c.a1 * y + l2;
      l2 = c.b2 * x - c.a2 * y;
      left[i] = y;
      if constexpr (Channels == 2) {
        const float xr = right[i];
        const float yr = c.b0 * xr + r1;
        r1 = c.b1 * xr - c.a1 * yr + r2;
        r2 = c.b2 * xr - c.a2 * yr;
        right[i] = yr;
      }
    }
    state_[s][0][0] = l1, state_[s][0][1] = l2;
    state_[s][1][0] = r1, state_[s][1][1] = r2;
    // Takes the target itself rather than the summed steps, so rounding does not build up from
    // glide to glide.
    current_[s] = gliding_ ? target_[s] : c;
  }
  gliding_ = false;
}

VoiceFilter::Section VoiceFilter::beginSection() const {
  // Only the first section is handed out, so this fits filters for which singleSection() holds.
  // set() must not come between this and endSection(), which would put the older coefficients in
  // place and drop the new glide.
  Section s{current_[0], gliding_ ? target_[0] : current_[0], {}};
  std::copy(&state_[0][0][0], &state_[0][0][0] + 4, &s.state[0][0]);
  return s;
}

void VoiceFilter::endSection(const Section& s) {
  std::copy(&s.state[0][0], &s.state[0][0] + 4, &state_[0][0][0]);
  current_[0] = s.to;
  gliding_ = false;
}

void VoiceFilter::process(float* left, float* right, int n) {
  // With no frames, run() would jump straight to the target; returning here keeps the glide for
  // the next block that has some.
  if (!active() || n <= 0) return;
  if (channels_ == 2) {
    run<2>(left, right, n);
  } else {
    run<1>(left, right, n);
  }
}

}  // namespace quorel::audio::sfz
