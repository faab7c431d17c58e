#include "platform/core/random.h"

#include <sys/random.h>

#include <cerrno>

namespace quorel {

std::uint8_t SystemRandom::nextByte() {
  std::uint8_t byte = 0;
  // One byte never blocks once the pool is ready and is never cut short; retry
  // only on a signal.
  while (::getrandom(&byte, 1, 0) != 1) {
    if (errno != EINTR) break;
  }
  return byte;
}

}  // namespace quorel
