#include "host/desktop/page_link/page_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

// Page processes linked or still opening at once: one per web view is usual,
// a crashed one's successor makes two.
constexpr std::size_t kMaxConnections = 8;
// What a page process that has stopped reading may have waiting for it before
// it is dropped.
constexpr std::size_t kMaxOutbox = std::size_t{256} << 20;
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
  Outbox outbox{kMaxOutbox};
  // Only the link's thread reads; only it closes the descriptor. Until the
  // secret is said, a frame may hold nothing longer than the secret.
  FrameReader reader;
};

struct PageLink::State {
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

  // Sends at once what the socket takes and keeps the rest for the link's
  // thread; never blocks. Holds the mutex.
  void writeLocked(Connection& connection, std::string_view frame) {
    if (connection.broken) return;
    const Outbox::Status status = connection.outbox.send(connection.fd, frame);
    if (status == Outbox::Status::kSent) return;
    connection.broken = status != Outbox::Status::kWaiting;
    wakeThread();  // to wait until the socket takes more, or to close it
  }

  void write(std::uint64_t id, const std::string& frame) {
    std::lock_guard lock(mutex);
    if (Connection* connection = find(id)) writeLocked(*connection, frame);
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

PageLink::PageLink(CallHandler onCall, const std::filesystem::path& runtimeDir)
    : state_(std::make_shared<State>()), on_call_(std::move(onCall)), secret_(makeLaunchToken()) {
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
      ::listen(listener_, static_cast<int>(kMaxConnections)) != 0) {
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
    {
      std::lock_guard lock(state_->mutex);
      if (state_->stopping) return;
      // Close what broke; the descriptor goes only here, where nothing reads it.
      const std::size_t before = state_->connections.size();
      std::erase_if(state_->connections, [](const auto& connection) {
        if (connection->broken) ::close(connection->fd);
        return connection->broken;
      });
      if (state_->connections.size() < before) listener_resting_ = false;
      for (auto& connection : state_->connections) {
        const short events = POLLIN | (connection->outbox.waiting() ? POLLOUT : 0);
        polled.push_back({connection->fd, events, 0});
        polledConnections.push_back(connection.get());
      }
    }
    if (::poll(polled.data(), polled.size(), -1) < 0) {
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
      if (revents & (POLLIN | POLLHUP | POLLERR)) readFrom(connection, chunk, sizeof chunk);
    }
  }
}

void PageLink::accept() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        listener_resting_ = true;
      return;
    }
    // Only this user's processes; the directory already keeps others out.
    std::lock_guard lock(state_->mutex);
    if (!peerIsThisUser(fd) || state_->connections.size() >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->id = state_->next_id++;
    connection->reader.setMaxText(secret_.size());
    state_->connections.push_back(std::move(connection));
  }
}

void PageLink::flush(Connection& connection) {
  std::lock_guard lock(state_->mutex);
  if (connection.broken) return;
  const Outbox::Status status = connection.outbox.flush(connection.fd);
  if (status == Outbox::Status::kFailed || status == Outbox::Status::kFull)
    connection.broken = true;
}

void PageLink::readFrom(Connection& connection, char* chunk, std::size_t size) {
  for (int turn = 0; turn < kChunksPerTurn; ++turn) {
    const ssize_t got = ::recv(connection.fd, chunk, size, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      std::lock_guard lock(state_->mutex);
      connection.broken = true;
      return;
    }
    connection.reader.feed(chunk, static_cast<std::size_t>(got));
    while (std::optional<Frame> frame = connection.reader.next()) {
      if (!take(connection, *frame)) {
        std::lock_guard lock(state_->mutex);
        connection.broken = true;
        return;
      }
    }
    if (connection.reader.failed()) {
      std::lock_guard lock(state_->mutex);
      connection.broken = true;
      return;
    }
  }
}

bool PageLink::take(Connection& connection, Frame& frame) {
  if (!connection.linked) {
    // The first frame says the secret, or the peer goes.
    if (frame.kind != FrameKind::kHello || !constantTimeEquals(frame.text, secret_)) return false;
    connection.reader.setMaxText(page_link::kMaxFrameText);
    std::lock_guard lock(state_->mutex);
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
  on_call_(frame.text,
           [state = state_, id = connection.id, call, answered = false](std::string text) mutable {
             if (answered) return;
             answered = true;
             if (text.size() > page_link::kMaxFrameText)
               text = errorAnswer("the answer is too long for the page link");
             state->write(id, encodeFrame(FrameKind::kAnswer, call, text));
           });
  return true;
}

}  // namespace quorel::host
