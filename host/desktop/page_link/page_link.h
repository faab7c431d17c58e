#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "host/desktop/page_link/frames.h"

namespace quorel::host {

// The web process extension's file name, as the build lays it out.
inline constexpr const char* kWebProcessExtensionFile = "libquorel-page-link.so";

// What one page process may hold of the link. The defaults are the app's;
// tests shorten the times.
struct PageLinkLimits {
  // Page processes linked at once: one per web view is usual, a crashed one's
  // successor makes two.
  std::size_t maxLinked = 8;
  // Connections that have not said the secret yet. They count apart from the
  // linked ones, and the oldest makes room for a newer one, so that strays
  // never keep the app's own page out.
  std::size_t maxOpening = 8;
  // A page process says the secret as it connects; a connection that has not
  // by then is closed.
  std::chrono::milliseconds helloTimeout{2000};
  // Calls of one peer taken and not answered yet. At this many its socket is
  // not read until answers go out: one peer cannot fill the call thread and
  // keep everyone else waiting behind it.
  std::size_t maxCallsInFlight = 64;
  // Answers and events waiting for one peer. At this many bytes its calls
  // wait too, until the peer reads.
  std::size_t pauseReadingBytes = std::size_t{4} << 20;
  // A peer that takes none of what waits for it for this long has stopped
  // reading: it is closed, and its page falls back to the web view's messages.
  std::chrono::milliseconds stalledTimeout{10000};
};

// The app's end of a private socket that the web view's page process connects
// to through our web process extension: the page's calls come in and their
// answers and the listener events go out without passing through the UI
// thread or the web view's own messages, which cost a round trip far more
// than the call itself.
//
// The socket lives in a directory only this user can enter; a peer must run as
// this user and open with the secret of this launch, which the app hands to
// the extension alone. Each page process that does is linked; a call is
// answered to the process it came from, an event goes to every linked one.
class PageLink {
 public:
  // Answers one call, from any thread; later calls after the first do nothing.
  using Answer = std::function<void(std::string text)>;
  // Runs on the link's own thread, once per call, in the order they came.
  using CallHandler = std::function<void(std::string_view text, Answer answer)>;

  // Opens the socket in a new private directory under `runtimeDir` (the
  // user's runtime directory, else the temporary one). Throws
  // std::runtime_error when it cannot.
  PageLink(CallHandler onCall, const std::filesystem::path& runtimeDir,
           PageLinkLimits limits = {});
  ~PageLink();
  PageLink(const PageLink&) = delete;
  PageLink& operator=(const PageLink&) = delete;

  const std::string& socketPath() const { return socket_path_; }
  const std::string& secret() const { return secret_; }

  // Sends a listener event's text to every linked page process whose page
  // takes events; false when there is none. Any thread.
  bool sendEvent(std::string_view text);
  bool linked() const;  // a page takes events over the link

 private:
  struct Connection;
  struct State;
  void run();
  void accept();
  void flush(Connection& connection);
  void readFrom(Connection& connection, char* chunk, std::size_t size);
  // Takes the frames already read while the peer may send more calls; false
  // when it may not, or must go.
  bool takeReadFrames(Connection& connection);
  // False when the peer must go.
  bool take(Connection& connection, page_link::Frame& frame);

  std::shared_ptr<State> state_;
  CallHandler on_call_;
  std::filesystem::path directory_;
  std::string socket_path_;
  std::string secret_;
  int listener_ = -1;
  bool listener_resting_ = false;  // the link's thread only
  std::thread thread_;
};

// The directory of our web process extension beside an executable in
// `executableDir` (../lib/quorel/web-process), or empty when it is not there.
std::filesystem::path webProcessExtensionDirectory(const std::filesystem::path& executableDir);

// Where a private socket directory goes: $XDG_RUNTIME_DIR when it is set and
// exists, else the temporary directory.
std::filesystem::path userRuntimeDirectory();

}  // namespace quorel::host
