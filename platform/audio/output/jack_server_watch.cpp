/*
 * Watches a directory through inotify and calls back when an entry with a given prefix turns up
 * there. The factory opens the descriptors and the constructor starts a thread that sleeps in poll
 * on the watch and on an eventfd. The destructor writes to that eventfd to end the thread.
 */
#include "platform/audio/output/jack_server_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quorel::audio {

namespace {
// Where jackd makes its sockets, named jack_SERVER_UID_N.
constexpr const char* kJackSocketDirectory = "/dev/shm";
}  // namespace

std::unique_ptr<JackServerWatch> JackServerWatch::forServer(std::function<void()> appeared) {
  const char* named = std::getenv("JACK_DEFAULT_SERVER");
  const std::string server = named && *named ? named : "default";
  // With the variable unset and uid 1000 the prefix is jack_default_1000_; the closing underscore
  // keeps user 100's watch from matching user 1000's sockets.
  return start(kJackSocketDirectory,
               "jack_" + server + "_" + std::to_string(static_cast<unsigned>(getuid())) + "_",
               std::move(appeared));
}

std::unique_ptr<JackServerWatch> JackServerWatch::start(const std::string& directory,
                                                        std::string prefix,
                                                        std::function<void()> appeared) {
  const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return nullptr;
  if (inotify_add_watch(inotify, directory.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    close(inotify);
    return nullptr;
  }
  const int stop = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop < 0) {
    close(inotify);
    return nullptr;
  }
  return std::unique_ptr<JackServerWatch>(
      new JackServerWatch(inotify, stop, std::move(prefix), std::move(appeared)));
}

// The thread is the last member declared, so run() starts with the others already set.
JackServerWatch::JackServerWatch(int inotify, int stop, std::string prefix,
                                 std::function<void()> appeared)
    : inotify_(inotify),
      stop_(stop),
      prefix_(std::move(prefix)),
      appeared_(std::move(appeared)),
      thread_([this] { run(); }) {}

JackServerWatch::~JackServerWatch() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(stop_, &one, sizeof one);
  // Joined before the descriptors close, since run() still uses them; the callback must therefore
  // not destroy the watch from its own thread.
  thread_.join();
  close(stop_);
  close(inotify_);
}

void JackServerWatch::run() {
  // Events are whole records of a header and a name, aligned as the header is.
  alignas(inotify_event) std::array<char, 4096> buffer{};
  pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    bool seen = false;
    // The descriptor does not block, so this empties the queue until read finds nothing more;
    // several matches in one wake make one call.
    for (;;) {
      const ssize_t n = read(inotify_, buffer.data(), buffer.size());
      if (n <= 0) break;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        inotify_event event;
        std::memcpy(&event, buffer.data() + at, sizeof event);
        const char* name = buffer.data() + at + sizeof(inotify_event);
        if (event.len > 0 && std::strncmp(name, prefix_.c_str(), prefix_.size()) == 0) seen = true;
        // The length includes the name's padding, so this lands on the next header.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      }
    }
    if (seen) appeared_();
  }
}

}  // namespace quorel::audio
