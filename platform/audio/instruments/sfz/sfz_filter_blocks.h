#pragma once

#include "platform/audio/instruments/sfz/sfz_fast_math.h"
#include "platform/audio/instruments/sfz/sfz_filter.h"

namespace quorel::audio::sfz {

// One second-order section run four frames at a time, for a voice that
// filters as it renders. Frame by frame, each output waits on the one before
// through a multiply and an add, and that wait is what a filtered voice costs.
// Four frames on, though, the state is a linear map of the state before plus
// what the four inputs add to it: the wait is paid once per four frames, and
// the four outputs follow from the state at the start without waiting on one
// another. Over the block the coefficients stand still.
class BlockSection {
 public:
  explicit BlockSection(const VoiceFilter::Coefficients& c) {
    // The section's impulse response: h0 = 1, h[k] = -a1 h[k-1] - a2 h[k-2].
    const float h1 = -c.a1, h2 = -c.a1 * h1 - c.a2, h3 = -c.a1 * h2 - c.a2 * h1;
    const float h4 = -c.a1 * h3 - c.a2 * h2;
    b0_ = FloatLanes{c.b0, c.b0, c.b0, c.b0};
    b1_ = FloatLanes{c.b1, c.b1, c.b1, c.b1};
    b2_ = FloatLanes{c.b2, c.b2, c.b2, c.b2};
    after1_ = FloatLanes{0, h1, h2, h3};
    after2_ = FloatLanes{0, 0, h1, h2};
    after3_ = FloatLanes{0, 0, 0, h1};
    fromZ1_ = FloatLanes{1, h1, h2, h3};
    fromZ2_ = FloatLanes{0, 1, h1, h2};
    nextFromZ1_ = FloatLanes{h4, -c.a2 * h3, 0, 0};
    nextFromZ2_ = FloatLanes{h3, -c.a2 * h2, 0, 0};
    nextFromLast_ = FloatLanes{c.b1, c.b2, -c.a1, -c.a2};
    next2FromLast_ = FloatLanes{c.b2, 0, -c.a2, 0};
  }

  // Four frames of one channel through the section, whose state z holds the
  // transposed form's (z1, z2) in its first two lanes; z moves four frames on.
  FloatLanes run(FloatLanes x, FloatLanes& z) const {
    const FloatLanes zero{};
    // What the inputs alone give: the feed-forward part, then the recursion
    // from a state of zero, as the impulse response applied to it.
    const FloatLanes x1 = __builtin_shufflevector(zero, x, 0, 4, 5, 6);
    const FloatLanes x2 = __builtin_shufflevector(zero, x, 0, 0, 4, 5);
    const FloatLanes f = b0_ * x + b1_ * x1 + b2_ * x2;
    const FloatLanes own =
        (f + lane<0>(f) * after1_) + (lane<1>(f) * after2_ + lane<2>(f) * after3_);
    // Their share of the next state, from the last two inputs and outputs:
    // z1 = b1 x3 + b2 x2 - a1 y3 - a2 y2, z2 = b2 x3 - a2 y3.
    const FloatLanes last = __builtin_shufflevector(x, own, 3, 2, 7, 6);
    const FloatLanes p = last * nextFromLast_, q = last * next2FromLast_;
    const FloatLanes pairs =
        __builtin_shufflevector(p, q, 0, 4, 1, 5) + __builtin_shufflevector(p, q, 2, 6, 3, 7);
    const FloatLanes fromInputs = pairs + __builtin_shufflevector(pairs, pairs, 2, 3, 0, 1);
    // Then the state's own share, in the outputs and in the next state.
    const FloatLanes z1 = lane<0>(z), z2 = lane<1>(z);
    z = fromInputs + (nextFromZ1_ * z1 + nextFromZ2_ * z2);
    return own + (fromZ1_ * z1 + fromZ2_ * z2);
  }

 private:
  template <int K>
  static FloatLanes lane(FloatLanes v) {
    return __builtin_shufflevector(v, v, K, K, K, K);
  }

  FloatLanes b0_, b1_, b2_;
  // The impulse response from its second value, starting one to three frames in.
  FloatLanes after1_, after2_, after3_;
  // The four outputs from z1 alone and from z2 alone.
  FloatLanes fromZ1_, fromZ2_;
  // The next (z1, z2) from each, and the weights of (x3, x2, y3, y2) in them.
  FloatLanes nextFromZ1_, nextFromZ2_, nextFromLast_, next2FromLast_;
};

// The same for both channels of a stereo voice at once, two frames at a time:
// (left, right) of two frames in one vector, as the voice's frames come.
class PairSection {
 public:
  explicit PairSection(const VoiceFilter::Coefficients& c) {
    const float h1 = -c.a1, h2 = -c.a1 * h1 - c.a2;
    b0_ = FloatLanes{c.b0, c.b0, c.b0, c.b0};
    b1_ = FloatLanes{c.b1, c.b1, c.b1, c.b1};
    secondFromFirst_ = FloatLanes{0, 0, h1, h1};
    nextZ1FromInputs_ = FloatLanes{c.b2, c.b2, c.b1, c.b1};
    nextZ1FromOwn_ = FloatLanes{-c.a2, -c.a2, -c.a1, -c.a1};
    b2_ = FloatLanes{c.b2, c.b2, c.b2, c.b2};
    a2_ = FloatLanes{c.a2, c.a2, c.a2, c.a2};
    nextFromZ1_ = FloatLanes{h2, h2, -c.a2 * h1, -c.a2 * h1};
    nextFromZ2_ = FloatLanes{h1, h1, -c.a2, -c.a2};
    fromZ1_ = FloatLanes{1, 1, h1, h1};
  }

  // x: (left, right) of two frames; z: (z1 left, z1 right, z2 left, z2 right),
  // moved two frames on.
  FloatLanes run(FloatLanes x, FloatLanes& z) const {
    const FloatLanes zero{};
    const FloatLanes f = b0_ * x + b1_ * __builtin_shufflevector(zero, x, 0, 1, 4, 5);
    const FloatLanes own = f + secondFromFirst_ * __builtin_shufflevector(f, f, 0, 1, 0, 1);
    // z1 = b2 x0 + b1 x1 - a2 y0 - a1 y1, its two halves summed; z2 = b2 x1 - a2 y1.
    const FloatLanes halves = nextZ1FromInputs_ * x + nextZ1FromOwn_ * own;
    const FloatLanes z1Part = halves + __builtin_shufflevector(halves, halves, 2, 3, 0, 1);
    const FloatLanes z2Part = b2_ * x - a2_ * own;
    const FloatLanes fromInputs = __builtin_shufflevector(z1Part, z2Part, 0, 1, 6, 7);
    const FloatLanes z1 = __builtin_shufflevector(z, z, 0, 1, 0, 1);
    const FloatLanes z2 = __builtin_shufflevector(z, z, 2, 3, 2, 3);
    // Each output from the state: y0 = own0 + z1, y1 = own1 + h1 z1 + z2.
    const FloatLanes y = own + (z1 * fromZ1_ + __builtin_shufflevector(zero, z, 0, 1, 6, 7));
    z = fromInputs + (nextFromZ1_ * z1 + nextFromZ2_ * z2);
    return y;
  }

 private:
  FloatLanes b0_, b1_, b2_, a2_;
  // The second frame's share of the first frame's feed-forward part.
  FloatLanes secondFromFirst_;
  // The weights of the inputs and of their own outputs in the next z1.
  FloatLanes nextZ1FromInputs_, nextZ1FromOwn_;
  // The next state from each part of the state.
  FloatLanes nextFromZ1_, nextFromZ2_;
  // Each frame's output from z1.
  FloatLanes fromZ1_;
};

// The coefficients a fraction t of the way from `from` to `to`.
inline VoiceFilter::Coefficients lerp(const VoiceFilter::Coefficients& from,
                                      const VoiceFilter::Coefficients& to, float t) {
  return {from.b0 + (to.b0 - from.b0) * t, from.b1 + (to.b1 - from.b1) * t,
          from.b2 + (to.b2 - from.b2) * t, from.a1 + (to.a1 - from.a1) * t,
          from.a2 + (to.a2 - from.a2) * t};
}

}  // namespace quorel::audio::sfz
