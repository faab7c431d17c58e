#pragma once

#include <array>
#include <vector>

#include "platform/audio/instruments/sfz/sfz_parser.h"

namespace quorel::audio::sfz {

// The curves a controller passes through before it scales an opcode: the
// format's seven built-in ones and those an instrument defines with <curve>.
// Built when the program is, read by the render thread.
class CurveSet {
 public:
  CurveSet();
  // A <curve> header; the built-in curves 0..6 stay as they are.
  void define(const CurveDesc& curve);
  // The curve's value at x (0..1, a controller's position).
  float at(int index, float x) const {
    const auto& table = tables_[static_cast<unsigned>(index) < tables_.size() ? index : 0];
    float pos = (x < 0 ? 0 : x > 1 ? 1 : x) * 127.0f;
    int i = static_cast<int>(pos);
    if (i >= 127) return table[127];
    return table[i] + (pos - static_cast<float>(i)) * (table[i + 1] - table[i]);
  }

  static constexpr int kBuiltIn = 7;

 private:
  std::vector<std::array<float, 128>> tables_;
};

// Points at some of 0..127 joined by straight lines, with 0 at 0 and 1 at 127
// unless the points say otherwise (amp_velcurve_N, <curve>).
std::array<float, 128> curveThrough(const std::vector<std::pair<int, float>>& points);

// A crossfade's gain at `value` on a ramp from lo to hi, rising (xfin) or
// falling (xfout).
float crossfadeGain(int value, int lo, int hi, bool rising, CrossfadeCurve curve);

}  // namespace quorel::audio::sfz
