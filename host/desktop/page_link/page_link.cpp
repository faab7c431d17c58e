#include "host/desktop/page_link/page_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "host/common/launch_secret.h"

namespace quorel::host {

using page_link::encodeFrame;
using page_link::Frame;
using page_link::FrameKind;
using page_link::FrameReader;
using page_link::Outbox;

namespace {

using Clock = std::chrono::steady_clock;

// What may wait for one page process at most: the longest answer on top of
// what pauses its calls, and a margin for the events that came meanwhile.
constexpr std::size_t kMaxOutbox = page_link::kMaxFrameText + (std::size_t{16} << 20);
constexpr std::size_t kReadChunk = 64 * 1024;
// Read from one peer per turn of the link's thread, so that no peer keeps it
// from the others or from stopping.
constexpr int kChunksPerTurn = 16;

bool peerIsThisUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

std::string errorAnswer(std::string_view message) {
  return std::string(R"({"error":{"code":"CHANNEL_ERROR","message":")") + std::string(message) +
         "\"}}";
}

}  // namespace

struct PageLink::Connection {
  int fd = -1;
  std::uint64_t id = 0;
  bool linked = false;     // said the secret
  bool listening = false;  // its page takes events
  bool broken = false;     // to be closed by the link's thread
  Clock::time_point opened;  // accepted
  // When what waits for the peer last began to wait or last moved.
  Clock::time_point moved;
  std::size_t callsInFlight = 0;  // taken and not answered yet
  Outbox outbox{kMaxOutbox};
  // Only the link's thread reads; only it closes the descriptor. Until the
  // secret is said, a frame may hold nothing longer than the secret.
  FrameReader reader;
};

struct PageLink::State {
  explicit State(PageLinkLimits chosen) : limits(chosen) {}

  const PageLinkLimits limits;
  mutable std::mutex mutex;
  std::vector<std::unique_ptr<Connection>> connections;
  std::uint64_t next_id = 1;
  int wake = -1;
  bool stopping = false;

  void wakeThread() const {
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }

  Connection* find(std::uint64_t id) {
    for (auto& connection : connections)
      if (connection->id == id) return connection.get();
    return nullptr;
  }

  // The peer's calls wait in its socket until it has read its answers.
  // Holds the mutex.
  bool mustWaitLocked(const Connection& connection) const {
    return connection.callsInFlight >= limits.maxCallsInFlight ||
           connection.outbox.waitingBytes() >= limits.pauseReadingBytes;
  }

  // Sends at once what the socket takes and keeps the rest for the link's
  // thread; never blocks. Holds the mutex.
  void writeLocked(Connection& connection, std::string_view frame) {
    if (connection.broken) return;
    const bool waitedBefore = connection.outbox.waiting();
    const Outbox::Status status = connection.outbox.send(connection.fd, frame);
    if (status == Outbox::Status::kSent) return;
    if (!waitedBefore) connection.moved = Clock::now();
    connection.broken = status != Outbox::Status::kWaiting;
    wakeThread();  // to wait until the socket takes more, or to close it
  }

  void answer(std::uint64_t id, const std::string& frame) {
    std::lock_guard lock(mutex);
    Connection* connection = find(id);
    if (!connection) return;
    const bool waited = mustWaitLocked(*connection);
    if (connection->callsInFlight > 0) --connection->callsInFlight;
    writeLocked(*connection, frame);
    if (waited && !mustWaitLocked(*connection)) wakeThread();  // its calls may come again
  }
};

std::filesystem::path userRuntimeDirectory() {
  std::error_code error;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime && *runtime && std::filesystem::is_directory(runtime, error)) {
    return runtime;
  }
  return std::filesystem::temp_directory_path(error);
}

std::filesystem::path webProcessExtensionDirectory(const std::filesystem::path& executableDir) {
  const auto directory = executableDir.parent_path() / "lib" / "quorel" / "web-process";
  std::error_code error;
  if (std::filesystem::is_regular_file(directory / kWebProcessExtensionFile, error))
    return directory;
  return {};
}

PageLink::PageLink(CallHandler onCall, const std::filesystem::path& runtimeDir,
                   PageLinkLimits limits)
    : state_(std::make_shared<State>(limits)),
      on_call_(std::move(onCall)),
      secret_(makeLaunchToken()) {
  std::string pattern = (runtimeDir / "quorel-link-XXXXXX").string();
  if (!mkdtemp(pattern.data()))  // 0700: only this user reaches the socket
    throw std::runtime_error("cannot make a directory for the page link in " + runtimeDir.string());
  directory_ = pattern;
  // Whatever was made before a step failed goes with the failure.
  auto giveUp = [this](const std::string& why) {
    if (state_->wake >= 0) ::close(state_->wake);
    if (listener_ >= 0) ::close(listener_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    throw std::runtime_error(why);
  };
  socket_path_ = (directory_ / "socket").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path_.size() >= sizeof address.sun_path)
    giveUp("the page link's socket path is too long: " + socket_path_);
  std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.size() + 1);

  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, static_cast<int>(limits.maxLinked + limits.maxOpening)) != 0) {
    giveUp(std::string("cannot open the page link's socket: ") + std::strerror(errno));
  }
  state_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state_->wake < 0)
    giveUp(std::string("cannot wake the page link's thread: ") + std::strerror(errno));
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    giveUp(std::string("cannot start the page link's thread: ") + e.what());
  }
}

PageLink::~PageLink() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wakeThread();
  thread_.join();
  std::lock_guard lock(state_->mutex);
  for (auto& connection : state_->connections) ::close(connection->fd);
  state_->connections.clear();
  ::close(state_->wake);
  state_->wake = -1;
  ::close(listener_);
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

bool PageLink::sendEvent(std::string_view text) {
  if (text.size() > page_link::kMaxFrameText) return false;
  const std::string frame = encodeFrame(FrameKind::kEvent, 0, text);
  std::lock_guard lock(state_->mutex);
  bool sent = false;
  for (auto& connection : state_->connections) {
    if (!connection->listening || connection->broken) continue;
    state_->writeLocked(*connection, frame);
    sent = true;
  }
  return sent;
}

bool PageLink::linked() const {
  std::lock_guard lock(state_->mutex);
  for (const auto& connection : state_->connections)
    if (connection->listening && !connection->broken) return true;
  return false;
}

void PageLink::run() {
  const PageLinkLimits& limits = state_->limits;
  std::vector<pollfd> polled;
  std::vector<Connection*> polledConnections;
  char chunk[kReadChunk];
  for (;;) {
    polled.clear();
    polledConnections.clear();
    polled.push_back({state_->wake, POLLIN, 0});
    // Out of descriptors, the listener would wake the thread at once, every
    // time: it rests until a peer goes.
    polled.push_back({listener_resting_ ? -1 : listener_, POLLIN, 0});
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> due;  // the next time a peer may have to go
    bool framesWaiting = false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->stopping) return;
      // A peer goes when it broke, when it has not said the secret in time,
      // or when it has stopped reading. The descriptor is closed only here,
      // where nothing reads it.
      const std::size_t before = state_->connections.size();
      std::erase_if(state_->connections, [&](const auto& connection) {
        const bool late = !connection->linked && now >= connection->opened + limits.helloTimeout;
        const bool stalled =
            connection->outbox.waiting() && now >= connection->moved + limits.stalledTimeout;
        const bool goes = connection->broken || late || stalled;
        if (goes) ::close(connection->fd);
        return goes;
      });
      if (state_->connections.size() < before) listener_resting_ = false;
      for (auto& connection : state_->connections) {
        const bool mayCall = !state_->mustWaitLocked(*connection);
        const short events = static_cast<short>((mayCall ? POLLIN : 0) |
                                                (connection->outbox.waiting() ? POLLOUT : 0));
        polled.push_back({connection->fd, events, 0});
        polledConnections.push_back(connection.get());
        // Frames read before the peer had to wait are taken as soon as it may
        // call again; its socket says nothing of them.
        if (mayCall && connection->reader.ready()) framesWaiting = true;
        auto dueAt = [&due](Clock::time_point at) {
          if (!due || at < *due) due = at;
        };
        if (!connection->linked) dueAt(connection->opened + limits.helloTimeout);
        if (connection->outbox.waiting()) dueAt(connection->moved + limits.stalledTimeout);
      }
    }
    int timeout = -1;
    if (framesWaiting) {
      timeout = 0;
    } else if (due) {
      // Rounded up, so that the peer's time is over when the thread wakes.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
      timeout = static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      // The link cannot go on: its pages fall back to the web view's messages.
      std::lock_guard lock(state_->mutex);
      for (auto& connection : state_->connections) ::close(connection->fd);
      state_->connections.clear();
      return;
    }
    if (polled[0].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(state_->wake, &count, sizeof count);
    }
    if (polled[1].revents & POLLIN) accept();
    for (std::size_t i = 0; i < polledConnections.size(); ++i) {
      Connection& connection = *polledConnections[i];
      const short revents = polled[i + 2].revents;
      if (revents & POLLOUT) flush(connection);
      if (!(polled[i + 2].events & POLLIN)) {
        // It may not call now; one that hung up meanwhile gets no answers.
        if (revents & (POLLHUP | POLLERR)) {
          std::lock_guard lock(state_->mutex);
          connection.broken = true;
        }
        continue;
      }
      if ((revents & (POLLIN | POLLHUP | POLLERR)) || connection.reader.ready())
        readFrom(connection, chunk, sizeof chunk);
    }
  }
}

void PageLink::accept() {
  const PageLinkLimits& limits = state_->limits;
  // As many as may be opening at once per turn: the connections replaced are
  // closed on the next turn, so their descriptors stay bounded.
  for (std::size_t taken = 0; taken < limits.maxOpening; ++taken) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        listener_resting_ = true;
      return;
    }
    // Only this user's processes; the directory already keeps others out.
    if (!peerIsThisUser(fd)) {
      ::close(fd);
      continue;
    }
    std::lock_guard lock(state_->mutex);
    // The oldest of those that have not said the secret makes room.
    Connection* oldestOpening = nullptr;
    std::size_t opening = 0;
    for (auto& connection : state_->connections) {
      if (connection->linked || connection->broken) continue;
      ++opening;
      if (!oldestOpening) oldestOpening = connection.get();
    }
    if (opening >= limits.maxOpening && oldestOpening) oldestOpening->broken = true;
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->id = state_->next_id++;
    connection->opened = Clock::now();
    connection->reader.setMaxText(secret_.size());
    state_->connections.push_back(std::move(connection));
  }
}

void PageLink::flush(Connection& connection) {
  std::lock_guard lock(state_->mutex);
  if (connection.broken) return;
  const std::size_t before = connection.outbox.waitingBytes();
  const Outbox::Status status = connection.outbox.flush(connection.fd);
  if (status == Outbox::Status::kFailed || status == Outbox::Status::kFull)
    connection.broken = true;
  if (connection.outbox.waitingBytes() < before) connection.moved = Clock::now();
  // Its calls may come again: the next turn polls its socket for them.
}

void PageLink::readFrom(Connection& connection, char* chunk, std::size_t size) {
  for (int turn = 0; turn < kChunksPerTurn; ++turn) {
    if (!takeReadFrames(connection)) return;
    const ssize_t got = ::recv(connection.fd, chunk, size, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      std::lock_guard lock(state_->mutex);
      connection.broken = true;
      return;
    }
    connection.reader.feed(chunk, static_cast<std::size_t>(got));
  }
  takeReadFrames(connection);
}

bool PageLink::takeReadFrames(Connection& connection) {
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      if (connection.broken || state_->mustWaitLocked(connection)) return false;
    }
    std::optional<Frame> frame = connection.reader.next();
    if (!frame) break;
    if (!take(connection, *frame)) {
      std::lock_guard lock(state_->mutex);
      connection.broken = true;
      return false;
    }
  }
  if (connection.reader.failed()) {
    std::lock_guard lock(state_->mutex);
    connection.broken = true;
    return false;
  }
  return true;
}

bool PageLink::take(Connection& connection, Frame& frame) {
  if (!connection.linked) {
    // The first frame says the secret, or the peer goes.
    if (frame.kind != FrameKind::kHello || !constantTimeEquals(frame.text, secret_)) return false;
    connection.reader.setMaxText(page_link::kMaxFrameText);
    std::lock_guard lock(state_->mutex);
    const auto linked = std::ranges::count_if(
        state_->connections, [](const auto& other) { return other->linked && !other->broken; });
    if (static_cast<std::size_t>(linked) >= state_->limits.maxLinked) return false;
    connection.linked = true;
    return true;
  }
  if (frame.kind == FrameKind::kListening) {
    std::lock_guard lock(state_->mutex);
    connection.listening = true;
    return true;
  }
  if (frame.kind != FrameKind::kCall) return false;
  const std::uint32_t call = frame.call;
  {
    std::lock_guard lock(state_->mutex);
    ++connection.callsInFlight;
  }
  on_call_(frame.text,
           [state = state_, id = connection.id, call, answered = false](std::string text) mutable {
             if (answered) return;
             answered = true;
             if (text.size() > page_link::kMaxFrameText)
               text = errorAnswer("the answer is too long for the page link");
             state->answer(id, encodeFrame(FrameKind::kAnswer, call, text));
           });
  return true;
}

}  // namespace quorel::host
