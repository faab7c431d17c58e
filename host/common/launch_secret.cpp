/*
 * Draws a launch token from 32 random bytes and compares texts by folding the differences of all
 * their bytes into one value, so that the loop's length depends on the size alone.
 */
#include "host/common/launch_secret.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace quorel::host {

std::string makeLaunchToken() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so each round
    // asks only for the rest.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first: 0x3f becomes "3f", and 32 bytes give 64 characters.
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  // Keeps the compiler from stopping at the first difference.
  volatile unsigned char result = diff;
  return result == 0;
}

}  // namespace quorel::host
