#pragma once

#include <cstdint>
#include <optional>

#include "platform/core/random.h"

namespace quorel {

// How the app plays a chord, whether a call or a song asks for it: each note
// at this velocity, plus a random offset when velocities are humanized...
inline constexpr int kChordBaseVelocity = 77;
// ...and, when chords are strummed, each note this long after the one below.
inline constexpr double kStaggerStep = 0.025;

// What a chord's note adds to the base velocity when velocities are humanized:
// 0...16, uniformly, from the given source (the platform's in the app).
int randomVelocityOffset(RandomSource& random);

// The unbiased mapping behind it: a random byte 1...255 to 0...16 (15 bytes
// each); nothing for 0, which is drawn again.
std::optional<int> velocityOffsetFromByte(std::uint8_t byte);

}  // namespace quorel
