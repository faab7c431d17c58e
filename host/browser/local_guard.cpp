/*
 * Judges a request by its Host, Origin and target alone, and builds the page address that carries
 * the token. checkUpgrade runs checkHost first, so a socket request passes the ordinary test
 * before its Origin and token are looked at. Port and token are set at construction and only read
 * afterwards, so no check depends on an earlier one.
 */
#include "host/browser/local_guard.h"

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

LocalGuard::LocalGuard(unsigned short port, std::string token)
    : port_(port), token_(std::move(token)) {}

std::string LocalGuard::pageUrl() const {
  std::string url = withPort("http://127.0.0.1", port_);
  url.append("/#token=").append(token_);
  return url;
}

Outcome LocalGuard::checkHost(std::string_view host) const {
  // Compared byte for byte, port included: with port 8080, "localhost:8080" passes, while
  // "localhost" and "LOCALHOST:8080" do not.
  if (host == withPort("127.0.0.1", port_) || host == withPort("localhost", port_)) {
    return Outcome::done();
  }
  return Outcome::failed("the Host header does not name this host");
}

Outcome LocalGuard::checkUpgrade(std::string_view host, std::optional<std::string_view> origin,
                                 std::string_view target) const {
  if (auto refused = checkHost(host); !refused.ok()) return refused;
  // A request without an Origin is refused as well, not taken for a local one.
  if (!origin || (*origin != withPort("http://127.0.0.1", port_) &&
                  *origin != withPort("http://localhost", port_))) {
    return Outcome::failed("the Origin is not this host's page");
  }
  const std::string prefix = std::string(kSocketPath) + "?token=";
  if (target.substr(0, prefix.size()) != prefix) return Outcome::failed("no token");
  // The prefix has matched, so substr stays in range. All that follows it counts as the token: a
  // further "&x=1" makes it wrong.
  if (!constantTimeEquals(target.substr(prefix.size()), token_))
    return Outcome::failed("wrong token");
  return Outcome::done();
}

}  // namespace quorel::host
