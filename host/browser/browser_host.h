#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/browser/file_offers.h"
#include "host/browser/local_guard.h"
#include "host/common/page_channel.h"
#include "platform/bridge/transport.h"

namespace quorel::host {

class BridgeSession;

// The browser host's server: the web root over HTTP and the bridge over a
// WebSocket, on 127.0.0.1 only, behind the LocalGuard. All network work runs
// on the thread that calls run(); `send` (listener events, to every open page)
// may be called from any thread.
class BrowserHost final : public bridge::Transport {
 public:
  struct Limits {
    std::size_t maxMessageBytes = 1 << 20;
    std::size_t maxSessions = 8;
    // A page is slowed down, not dropped: while this many bytes of answers
    // wait to be written, or this many of its calls wait for their answers,
    // its socket is not read, so it cannot ask for more.
    std::size_t pauseReadingBytes = 4 << 20;
    std::size_t maxCallsInFlight = 64;
    // What may wait for one page at most. Reached only by a page that stopped
    // reading while events kept coming: it is closed.
    std::size_t maxQueuedBytes = 64 << 20;
  };

  // Binds at once (port 0: an ephemeral port); throws when it cannot.
  BrowserHost(PageChannel& channel, std::filesystem::path webRoot, unsigned short port,
              std::string token, Limits limits);
  BrowserHost(PageChannel& channel, std::filesystem::path webRoot, unsigned short port,
              std::string token)
      : BrowserHost(channel, std::move(webRoot), port, std::move(token), Limits{}) {}
  ~BrowserHost() override;

  const LocalGuard& guard() const { return *guard_; }
  boost::asio::io_context& io() { return io_; }

  // Files the native side offers the page, served under their secret links
  // (drags out of the browser, downloads). Set before run(); it must outlive
  // the host.
  void serveOffers(const FileOffers* offers) { offers_ = offers; }
  const FileOffers* offers() const { return offers_; }

  void run();
  void stop();
  void send(const bridge::Json& message) override;

  // Used by the sessions, on the network thread.
  PageChannel& channel() { return channel_; }
  const std::filesystem::path& webRoot() const { return web_root_; }
  const Limits& limits() const { return limits_; }
  bool sessionAvailable() const { return sessions_.size() < limits_.maxSessions; }
  void opened(BridgeSession* session) { sessions_.insert(session); }
  void closed(BridgeSession* session) { sessions_.erase(session); }
  // The first page to connect also gets the events sent before any page was
  // there (a URL handed over at launch).
  void welcome(BridgeSession* session);
  std::string csp() const;

 private:
  void accept();

  PageChannel& channel_;
  std::filesystem::path web_root_;
  const FileOffers* offers_ = nullptr;
  Limits limits_;
  // Before the io_context: sessions that the io_context's handlers keep alive
  // take themselves out of the set when those handlers go.
  std::set<BridgeSession*> sessions_;
  boost::asio::io_context io_{1};
  boost::asio::ip::tcp::acceptor acceptor_;
  // Out of descriptors, accepting rests a while instead of failing at once,
  // again and again.
  boost::asio::steady_timer accept_rest_{io_};
  std::unique_ptr<LocalGuard> guard_;
  bool had_page_ = false;
  std::vector<std::shared_ptr<const std::string>> early_events_;
};

}  // namespace quorel::host
