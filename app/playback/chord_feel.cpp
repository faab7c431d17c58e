/*
 * Draws bytes until one is not 0, then scales it: 15 gives 0, 16 gives 1, 255 gives 16.
 */
#include "app/playback/chord_feel.h"

namespace quorel {

std::optional<int> velocityOffsetFromByte(std::uint8_t byte) {
  if (byte == 0) return std::nullopt;
  return (byte * 17) >> 8;
}

int randomVelocityOffset(RandomSource& random) {
  for (;;) {
    if (auto offset = velocityOffsetFromByte(random.nextByte())) return *offset;
  }
}

}  // namespace quorel
