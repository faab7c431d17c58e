#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "platform/audio/instruments/soundfont/sf2_zones.h"

namespace quorel::audio::soundfont {

// What a zone's modulators do to a note, in the terms of the sampler's
// regions. The player plays the defaults of the channel's controllers itself
// (volume, expression, pan, the pitch wheel and its range); what is left are
// modulators whose sources a note fixes when it starts, its velocity and its
// key, and those are folded into the region: the velocity's curve onto the
// level exactly, and its pull on the cutoff, the modulation envelope's depths
// and the tuning, and the key's on the cutoff, level and tuning, as straight
// lines fitted across the zone's own velocities or keys (exact for the linear
// curves, close for the others over the narrow ranges layers span).
// Modulators that follow a controller (other than the defaults the player
// plays), that take an amount source, or that reach a generator the region
// cannot move per note are counted as not played.
struct NoteModulation {
  // Linear terms: a value plus a slope per velocity step or key.
  struct Line {
    float at0 = 0, slope = 0;
  };
  Line cutoffByVelocity, cutoffByKey;            // cents
  Line filterEnvByVelocity, pitchEnvByVelocity;  // cents of the envelope's depth
  Line tuneByVelocity, tuneByKey;                // cents
  Line attenuationByKey;                         // cB
  // The level by velocity (1..127; index 0 unused) when it is not the
  // sampler's own (v / 127)^2; empty when it is.
  std::vector<float> velocityGain;
  bool velocityMoves = true;  // false: no modulator takes the level from the velocity
  float wheelVibrato = 50;    // cents the modulation wheel adds to the vibrato
  // Constant sources (and a fixed key or velocity) add to generators.
  std::array<int, kGeneratorCount> offsets{};
  std::size_t unplayed = 0;
};

NoteModulation noteModulation(const ResolvedZone& zone);

// A modulator source's value for a controller at x (0..1): its direction,
// polarity and curve (SoundFont 2.04, section 8.2).
float sourceValue(std::uint16_t source, float x);

}  // namespace quorel::audio::soundfont
