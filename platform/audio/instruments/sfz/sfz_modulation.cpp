/*
 * Produces the moving values of a note: a staged envelope and a low-frequency oscillator, both
 * counted in whole frames. An envelope is started, walked through its stages by enter() and
 * finishSegment(), and let go by release(). It moves either by process(), which steps u_ frame by
 * frame, or by advance(), which jumps with valueAt() and leaves u_ alone, so process() must not
 * take over a segment that advance() has begun.
 */
#include "platform/audio/instruments/sfz/sfz_modulation.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/audio_config.h"
#include "platform/audio/instruments/sfz/sfz_fast_math.h"

namespace quorel::audio::sfz {
namespace {

// Beyond this the curve is a step; the bound also keeps exp() finite.
constexpr float kMaxShape = 30.0f;

// Rounds to the nearest frame: at 48000 Hz a time of 0.00001 s is 0.48 frames, so 0, and its stage
// is skipped. Negative times count as 0.
std::int64_t toFrames(float seconds, double rate) {
  return static_cast<std::int64_t>(std::llround(std::max(0.0f, seconds) * rate));
}

}  // namespace

void Envelope::start(const EnvelopeTimes& t, const EnvelopeShapes& shapes, double rate) {
  attack_ = toFrames(t.attack, rate);
  hold_ = toFrames(t.hold, rate);
  decay_ = toFrames(t.decay, rate);
  sustain_ = std::clamp(t.sustain, 0.0f, 1.0f);
  shapes_ = shapes;
  // Without hold and decay the attack heads straight for the sustain level
  // rather than jumping down to it afterwards.
  peak_ = hold_ == 0 && decay_ == 0 ? sustain_ : 1.0f;
  level_ = std::clamp(t.start, 0.0f, 1.0f);
  remaining_ = toFrames(t.delay, rate);
  stage_ = Stage::Delay;
  // Everything enter() reads must be set before this: with all times at 0 it runs through attack,
  // hold and decay at once and ends in Sustain, or in Done for a sustain of 0.
  if (remaining_ == 0) enter(Stage::Attack);
}

void Envelope::segment(float to, std::int64_t frames, float shape) {
  from_ = level_;
  to_ = to;
  remaining_ = length_ = frames;
  shape = std::clamp(shape, -kMaxShape, kMaxShape);
  // Near shape 0 the divisor e^shape - 1 goes to 0, so such a segment is drawn as a line.
  curved_ = std::abs(shape) > 1e-3f && frames > 1;
  shape_ = shape;
  if (curved_) {
    // level(x) = from + (to - from) * (e^(shape x) - 1) / (e^shape - 1), x = 0..1
    const float denominator = std::expm1(shape);
    scale_ = (to - from_) / denominator;
    base_ = from_ - scale_;
    u_ = 1.0f;
    mul_ = static_cast<float>(std::exp(static_cast<double>(shape) / static_cast<double>(frames)));
  } else {
    scale_ = (to - from_) / static_cast<float>(std::max<std::int64_t>(frames, 1));
    base_ = from_;
    u_ = 0.0f;
  }
}

float Envelope::valueAt(std::int64_t elapsed) const {
  const double x =
      static_cast<double>(elapsed) / static_cast<double>(std::max<std::int64_t>(length_, 1));
  if (!curved_) return from_ + (to_ - from_) * static_cast<float>(x);
  return from_ + (to_ - from_) * static_cast<float>(std::expm1(shape_ * x) / std::expm1(shape_));
}

void Envelope::enter(Stage stage) {
  stage_ = stage;
  switch (stage) {
    case Stage::Attack:
      if (attack_ == 0) {
        level_ = peak_;
        return enter(Stage::Hold);
      }
      segment(peak_, attack_, shapes_.attack);
      break;
    case Stage::Hold:
      remaining_ = hold_;
      if (remaining_ == 0) return enter(Stage::Decay);
      break;
    case Stage::Decay:
      if (decay_ == 0) {
        level_ = sustain_;
        stage_ = sustain_ > 0 ? Stage::Sustain : Stage::Done;
        return;
      }
      segment(sustain_, decay_, shapes_.decay);
      break;
    default:
      break;
  }
}

// During the delay nothing has sounded yet, so the envelope ends at once. A second call during a
// release begins a new full-length fade from the level reached.
void Envelope::release(float seconds, float shape, double rate) {
  if (stage_ == Stage::Done) return;
  if (stage_ == Stage::Delay) {
    stage_ = Stage::Done;
    level_ = 0;
    return;
  }
  // A release from a low level keeps the full time: fading 0.5 s means 0.5 s.
  segment(0.0f, std::max<std::int64_t>(1, toFrames(std::max(seconds, kMinReleaseSeconds), rate)),
          shape);
  stage_ = Stage::Release;
}

void Envelope::finishSegment() {
  level_ = to_;
  if (stage_ == Stage::Attack) {
    enter(Stage::Hold);
  } else if (stage_ == Stage::Decay) {
    // A decay to silence ends the envelope: nothing is left to hold.
    stage_ = sustain_ > 0 ? Stage::Sustain : Stage::Done;
  } else {
    level_ = 0;
    stage_ = Stage::Done;
  }
}

// u_ belongs to the last frame written, so the first output is one step further and the segment's
// last one lands on its target. The caller must store the returned u, or the next block repeats
// this one.
float Envelope::runSegment(float* out, int k) const {
  float u = u_;
  const float base = base_, scale = scale_, mul = mul_;
  int j = 0;
  if (k >= 4) {
    // Four frames at a time, each lane its own step of u: a line's steps are
    // exact, a curve's four apart differ from one by one in the last bit.
    const float m2 = mul * mul;
    FloatLanes us =
        curved_ ? FloatLanes{u * mul, u * mul * mul, u * mul * mul * mul, u * mul * mul * mul * mul}
                : FloatLanes{u + 1, u + 2, u + 3, u + 4};
    const FloatLanes step = curved_ ? FloatLanes{0, 0, 0, 0} + m2 * m2 : FloatLanes{4, 4, 4, 4};
    for (; j + 4 <= k; j += 4) {
      storeLanes(out + j, base + scale * us);
      u = us[3];
      us = curved_ ? us * step : us + step;
    }
  }
  for (; j < k; ++j) {
    u = curved_ ? u * mul : u + 1.0f;
    out[j] = base + scale * u;
  }
  return u;
}

// One call may cross several stages. When the envelope ends inside the block, the values before
// the end still count and the rest is zeros, although the result is false.
bool Envelope::process(float* out, int n) {
  int i = 0;
  while (i < n) {
    switch (stage_) {
      case Stage::Delay:
      case Stage::Hold: {
        int k = static_cast<int>(std::min<std::int64_t>(remaining_, n - i));
        std::fill(out + i, out + i + k, stage_ == Stage::Delay ? 0.0f : level_);
        i += k;
        remaining_ -= k;
        if (remaining_ == 0) enter(stage_ == Stage::Delay ? Stage::Attack : Stage::Decay);
        break;
      }
      case Stage::Attack:
      case Stage::Decay:
      case Stage::Release: {
        int k = static_cast<int>(std::min<std::int64_t>(remaining_, n - i));
        u_ = runSegment(out + i, k);
        // release() may come between blocks and starts from level_, so this has to match the last
        // value written.
        level_ = k > 0 ? out[i + k - 1] : level_;
        i += k;
        remaining_ -= k;
        if (remaining_ == 0) finishSegment();
        break;
      }
      case Stage::Sustain:
        std::fill(out + i, out + n, level_);
        i = n;
        break;
      case Stage::Done:
        std::fill(out + i, out + n, 0.0f);
        return false;
    }
  }
  return stage_ != Stage::Done;
}

float Envelope::advance(int n) {
  while (n > 0) {
    switch (stage_) {
      case Stage::Delay:
      case Stage::Hold: {
        int k = static_cast<int>(std::min<std::int64_t>(remaining_, n));
        n -= k;
        remaining_ -= k;
        if (remaining_ == 0) enter(stage_ == Stage::Delay ? Stage::Attack : Stage::Decay);
        break;
      }
      case Stage::Attack:
      case Stage::Decay:
      case Stage::Release: {
        int k = static_cast<int>(std::min<std::int64_t>(remaining_, n));
        n -= k;
        remaining_ -= k;
        level_ = valueAt(length_ - remaining_);
        if (remaining_ == 0) finishSegment();
        break;
      }
      case Stage::Sustain:
      case Stage::Done:
        n = 0;
        break;
    }
  }
  return level_;
}

// The triangle gives 0.5 at p = 0.125, 0 at 0.5 and -1 at 0.75. Waves 2 to 5 are pulses that stay
// high for 3/4, 1/2, 1/4 and 1/8 of the turn.
float waveAt(int wave, std::uint32_t phase) {
  if (wave == 1) return sineOfTurn(phase);
  const auto p = static_cast<float>(phase) * static_cast<float>(1.0 / kTurn);
  switch (wave) {
    case 0:  // triangle, rising from zero
      return p < 0.25f ? 4 * p : p < 0.75f ? 2 - 4 * p : 4 * p - 4;
    case 2:
      return p < 0.75f ? 1.0f : -1.0f;
    case 3:
      return p < 0.5f ? 1.0f : -1.0f;
    case 4:
      return p < 0.25f ? 1.0f : -1.0f;
    case 5:
      return p < 0.125f ? 1.0f : -1.0f;
    case 6:
      return 2 * p - 1;
    case 7:
      return 1 - 2 * p;
    default:
      return sineOfTurn(phase);
  }
}

void Lfo::start(int wave, float phase, float delay, float fade, double rate) {
  wave_ = wave;
  phasePerHz_ = kTurn / rate;
  // Differs from any rate of 0 or more, so the first advance() works out phasePerFrame_.
  hz_ = -1;
  const double turns = std::clamp(static_cast<double>(phase), 0.0, 1.0);
  phase_ = turns >= 1.0 ? 0 : static_cast<std::uint32_t>(turns * kTurn);
  delay_ = toFrames(delay, rate);
  fade_ = toFrames(fade, rate);
  fadeDone_ = 0;
  value_ = 0;
}

float Lfo::advance(int n, float hz) {
  // A delay of 100 frames with steps of 64 returns 0 once, then uses up 36 frames of the next step
  // and moves the phase by the other 28.
  if (delay_ > 0) {
    const std::int64_t k = std::min<std::int64_t>(delay_, n);
    delay_ -= k;
    n -= static_cast<int>(k);
    if (n == 0) return value_ = 0;
  }
  if (hz != hz_) {
    hz_ = hz;
    // Beyond the audio range a rate means nothing; the bound keeps the phase finite.
    const double perFrame = static_cast<double>(std::clamp(hz, 0.0f, 20000.0f)) * phasePerHz_;
    phasePerFrame_ = static_cast<std::uint32_t>(std::llround(perFrame));
  }
  phase_ += phasePerFrame_ * static_cast<std::uint32_t>(n);
  float gain = 1.0f;
  if (fade_ > 0) {
    fadeDone_ = std::min(fade_, fadeDone_ + n);
    gain = static_cast<float>(fadeDone_) / static_cast<float>(fade_);
  }
  return value_ = gain * waveAt(wave_, phase_);
}

}  // namespace quorel::audio::sfz
