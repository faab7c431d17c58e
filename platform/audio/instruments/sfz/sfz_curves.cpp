/*
 * Builds 128-entry lookup tables for controller curves and works out crossfade gains. CurveSet
 * fills its tables when constructed, so an index from kBuiltIn up that is never defined still
 * gives a straight line from 0 to 1; define() replaces such a table with the points joined by
 * curveThrough(). crossfadeGain() uses no table.
 */
#include "platform/audio/instruments/sfz/sfz_curves.h"

#include <algorithm>
#include <cmath>

namespace quorel::audio::sfz {

std::array<float, 128> curveThrough(const std::vector<std::pair<int, float>>& given) {
  std::array<float, 128> table{};
  std::array<bool, 128> set{};
  for (const auto& [x, y] : given) {
    if (x < 0 || x > 127) continue;
    table[static_cast<std::size_t>(x)] = y;
    set[static_cast<std::size_t>(x)] = true;
  }
  // Missing ends default to 0 and 1, so that each gap has a set point on both sides.
  if (!set[0]) table[0] = 0, set[0] = true;
  if (!set[127]) table[127] = 1, set[127] = true;
  int previous = 0;
  for (int x = 1; x < 128; ++x) {
    if (!set[static_cast<std::size_t>(x)]) continue;
    const float a = table[static_cast<std::size_t>(previous)], b = table[static_cast<std::size_t>(x)];
    for (int i = previous + 1; i < x; ++i) {
      // Between 0 at 0 and 1 at 64, entry 16 becomes 16 / 64 = 0.25.
      table[static_cast<std::size_t>(i)] =
          a + (b - a) * static_cast<float>(i - previous) / static_cast<float>(x - previous);
    }
    previous = x;
  }
  return table;
}

CurveSet::CurveSet() : tables_(256) {
  for (int i = 0; i < 128; ++i) {
    const float x = static_cast<float>(i) / 127.0f;
    const auto at = static_cast<std::size_t>(i);
    tables_[0][at] = x;
    tables_[1][at] = 2 * x - 1;
    tables_[2][at] = 1 - x;
    tables_[3][at] = 1 - 2 * x;
    tables_[4][at] = x * x;
    tables_[5][at] = std::sqrt(x);
    tables_[6][at] = std::sqrt(1 - x);
    for (std::size_t c = kBuiltIn; c < tables_.size(); ++c) tables_[c][at] = x;
  }
}

void CurveSet::define(const CurveDesc& curve) {
  if (curve.index < kBuiltIn || curve.index >= static_cast<int>(tables_.size())) return;
  tables_[static_cast<std::size_t>(curve.index)] = curveThrough(curve.points);
}

float crossfadeGain(int value, int lo, int hi, bool rising, CrossfadeCurve curve) {
  float x;
  // An empty or reversed range becomes a step, which also avoids dividing by zero.
  if (hi <= lo) {
    x = rising ? (value >= hi ? 1.0f : 0.0f) : (value <= lo ? 1.0f : 0.0f);
  } else {
    x = std::clamp(static_cast<float>(value - lo) / static_cast<float>(hi - lo), 0.0f, 1.0f);
    if (!rising) x = 1.0f - x;
  }
  // Halfway, Power gives about 0.707 on both sides, so the squared gains still add up to 1.
  return curve == CrossfadeCurve::Power ? std::sqrt(x) : x;
}

}  // namespace quorel::audio::sfz
