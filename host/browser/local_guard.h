#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/common/launch_secret.h"
#include "platform/core/outcome.h"

namespace quorel::host {

// What the browser host checks before it answers a request at all, so that no
// other web page the user has open can reach the bridge: the Host header must
// name our loopback address and port (a rebound DNS name does not), and for
// the bridge's socket the Origin must be exactly our page's and the token the
// one of this launch.
class LocalGuard {
 public:
  LocalGuard(unsigned short port, std::string token);

  // The reason to refuse, or nothing.
  Outcome checkHost(std::string_view host) const;
  Outcome checkUpgrade(std::string_view host, std::optional<std::string_view> origin,
                       std::string_view target) const;

  unsigned short port() const { return port_; }
  const std::string& token() const { return token_; }
  // The page's address with the token in the fragment, which the browser
  // never sends to a server.
  std::string pageUrl() const;
  // The path of the bridge's socket.
  static constexpr std::string_view kSocketPath = "/bridge";

 private:
  unsigned short port_;
  std::string token_;
};

}  // namespace quorel::host
