#include "platform/audio/instruments/soundfont/sf2_modulators.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace quorel::audio::soundfont {
namespace {

constexpr int kNoController = 0, kVelocitySource = 2, kKeySource = 3;
constexpr std::uint16_t kWheelSource = 0x0081;  // controller 1, linear, positive, unipolar
constexpr std::uint16_t kAbsoluteValue = 2;

bool followsController(std::uint16_t source) {
  return (source & 0x80) != 0;
}

// The defaults the player plays through the channel's controllers, and the
// effect sends nothing plays: at their own amounts they are no news.
bool playedByChannel(const Modulator& m) {
  const auto& defaults = defaultModulators();
  return std::any_of(defaults.begin() + 2, defaults.end(),
                     [&](const Modulator& d) { return d == m && d.source != kWheelSource; });
}

using Curve = std::function<float(int)>;

// A straight line through the values at the ends of [lo, hi].
NoteModulation::Line fit(const Curve& f, int lo, int hi) {
  if (hi <= lo) return {f(lo), 0.0f};
  const float slope = (f(hi) - f(lo)) / static_cast<float>(hi - lo);
  return {f(lo) - slope * static_cast<float>(lo), slope};
}

void add(NoteModulation::Line& to, NoteModulation::Line line, float scale = 1.0f) {
  to.at0 += scale * line.at0;
  to.slope += scale * line.slope;
}

}  // namespace

float sourceValue(std::uint16_t source, float x) {
  const int type = source >> 10;
  const bool negative = (source & 0x100) != 0, bipolar = (source & 0x200) != 0;
  x = std::clamp(x, 0.0f, 1.0f);
  if (negative) x = 1.0f - x;
  auto curve = [type](float u) {
    switch (type) {
      case 1:  // concave: 96 dB of attenuation read as a level
        return u >= 1.0f ? 1.0f : std::clamp(-(40.0f / 96.0f) * std::log10(1.0f - u), 0.0f, 1.0f);
      case 2:  // convex: the concave mirrored
        return u <= 0.0f ? 0.0f : std::clamp(1.0f + (40.0f / 96.0f) * std::log10(u), 0.0f, 1.0f);
      case 3:  // switch
        return u >= 0.5f ? 1.0f : 0.0f;
      default:
        return u;
    }
  };
  if (!bipolar) return curve(x);
  if (type == 3) return x >= 0.5f ? 1.0f : -1.0f;
  const float y = 2.0f * x - 1.0f;
  return y >= 0 ? curve(y) : -curve(-y);
}

NoteModulation noteModulation(const ResolvedZone& zone) {
  NoteModulation out;
  const auto& g = zone.gen;
  const int velLo = std::max(zone.velLo, 1), velHi = std::max(zone.velHi, velLo);
  const int keyLo = zone.keyLo, keyHi = std::max(zone.keyHi, keyLo);
  std::vector<const Modulator*> toLevel;
  for (const Modulator& m : zone.modulators) {
    if (m.amount == 0 || playedByChannel(m)) continue;
    if (m.source == kWheelSource && m.destination == kVibLfoToPitch && m.amountSource == 0) {
      out.wheelVibrato = m.amount;
      continue;
    }
    const int index = m.source & 0x7F;
    if (followsController(m.source) || m.amountSource != 0 ||
        (index != kNoController && index != kVelocitySource && index != kKeySource)) {
      ++out.unplayed;
      continue;
    }
    const auto value = [&m](float x) {
      const float v = static_cast<float>(m.amount) * sourceValue(m.source, x);
      return m.transform == kAbsoluteValue ? std::abs(v) : v;
    };
    // The value as a line over the zone's velocities or keys; constant where
    // the source is none, or the zone fixes the key or velocity.
    NoteModulation::Line line;
    bool byVelocity = false, byKey = false;
    if (index == kNoController) {
      line = {static_cast<float>(m.amount), 0.0f};
    } else if (index == kVelocitySource) {
      if (g[kVelocity] >= 0) {
        line = {value(static_cast<float>(g[kVelocity]) / 127.0f), 0.0f};
      } else {
        line = fit([&](int v) { return value(static_cast<float>(v) / 127.0f); }, velLo, velHi);
        byVelocity = true;
      }
    } else {
      const int fixedKey = g[kKeynum];
      if (fixedKey >= 0) {
        line = {value(static_cast<float>(fixedKey) / 127.0f), 0.0f};
      } else {
        line = fit([&](int k) { return value(static_cast<float>(k) / 127.0f); }, keyLo, keyHi);
        byKey = true;
      }
    }
    switch (m.destination) {
      case kInitialAttenuation:
        if (byVelocity) {
          toLevel.push_back(&m);  // the level takes the whole curve
        } else {
          add(out.attenuationByKey, line);
        }
        break;
      case kInitialFilterFc:
        add(byVelocity ? out.cutoffByVelocity : out.cutoffByKey, line);
        break;
      case kModEnvToFilterFc:
        if (byKey)
          ++out.unplayed;
        else
          add(out.filterEnvByVelocity, line);
        break;
      case kModEnvToPitch:
        if (byKey)
          ++out.unplayed;
        else
          add(out.pitchEnvByVelocity, line);
        break;
      case kFineTune:
      case kCoarseTune:
        add(byVelocity ? out.tuneByVelocity : out.tuneByKey, line,
            m.destination == kCoarseTune ? 100.0f : 1.0f);
        break;
      default:
        if (byVelocity || byKey || m.destination >= kGeneratorCount) {
          ++out.unplayed;
        } else {
          out.offsets[m.destination] += m.amount;
        }
        break;
    }
  }

  // Within the format's 144 dB, whatever amounts a bank states.
  auto bound = [](NoteModulation::Line& line, float limit) {
    line.at0 = std::clamp(line.at0, -limit, limit);
    line.slope = std::clamp(line.slope, -limit / 127.0f, limit / 127.0f);
  };
  bound(out.attenuationByKey, 1440.0f);

  // The level by velocity: the sampler's own curve is the default's exactly.
  const Modulator& standard = defaultModulators()[0];
  if (toLevel.empty()) {
    out.velocityMoves = false;
  } else if (!(toLevel.size() == 1 && *toLevel[0] == standard)) {
    out.velocityGain.assign(128, 0.0f);
    for (int v = 1; v <= 127; ++v) {
      float cb = 0;
      for (const Modulator* m : toLevel) {
        float x =
            static_cast<float>(m->amount) * sourceValue(m->source, static_cast<float>(v) / 127.0f);
        cb += m->transform == kAbsoluteValue ? std::abs(x) : x;
      }
      // The attenuation stays within the format's range, as FluidSynth keeps
      // it: a modulator never makes a note louder than the zone's level.
      out.velocityGain[static_cast<std::size_t>(v)] =
          std::pow(10.0f, -std::clamp(cb, 0.0f, 1440.0f) / 200.0f);
    }
  }
  return out;
}

}  // namespace quorel::audio::soundfont
