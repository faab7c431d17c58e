#include "host/browser/local_guard.h"

#include <sys/random.h>

#include <array>
#include <stdexcept>

namespace quorel::host {
namespace {
// Built by appending: GCC 12 warns falsely about `literal + string`.
std::string withPort(std::string_view prefix, unsigned short port) {
  std::string text(prefix);
  text.push_back(':');
  text.append(std::to_string(port));
  return text;
}
}  // namespace

std::string makeLaunchToken() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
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

LocalGuard::LocalGuard(unsigned short port, std::string token)
    : port_(port), token_(std::move(token)) {}

std::string LocalGuard::pageUrl() const {
  std::string url = withPort("http://127.0.0.1", port_);
  url.append("/#token=").append(token_);
  return url;
}

std::optional<std::string> LocalGuard::checkHost(std::string_view host) const {
  if (host == withPort("127.0.0.1", port_) || host == withPort("localhost", port_)) {
    return std::nullopt;
  }
  return "the Host header does not name this host";
}

std::optional<std::string> LocalGuard::checkUpgrade(std::string_view host,
                                                    std::optional<std::string_view> origin,
                                                    std::string_view target) const {
  if (auto refused = checkHost(host)) return refused;
  if (!origin || (*origin != withPort("http://127.0.0.1", port_) &&
                  *origin != withPort("http://localhost", port_))) {
    return "the Origin is not this host's page";
  }
  const std::string prefix = std::string(kSocketPath) + "?token=";
  if (target.substr(0, prefix.size()) != prefix) return "no token";
  if (!constantTimeEquals(target.substr(prefix.size()), token_)) return "wrong token";
  return std::nullopt;
}

}  // namespace quorel::host
