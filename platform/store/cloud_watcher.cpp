#include "platform/store/cloud_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

namespace quorel {

Doorbell::Doorbell(const std::filesystem::path& file) {
  fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open doorbell");
}

Doorbell::~Doorbell() {
  if (fd_ >= 0) ::close(fd_);
}

bool Doorbell::ring() {
  static constexpr char kRing = '!';
  // The write itself is the signal: inotify tells every watcher of the file.
  return ::pwrite(fd_, &kRing, 1, 0) >= 0;
}

CloudWatcher::CloudWatcher(const std::filesystem::path& doorbell,
                           const std::optional<std::filesystem::path>& folder,
                           double fallbackSeconds, Round round, LogLine log)
    : round_(std::move(round)),
      log_(std::move(log)),
      timeout_ms_(static_cast<int>(fallbackSeconds * 1000)) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  inotify_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd_ >= 0) {
    // Without inotify (too many watches, an odd file system) the slow poll is
    // all that is left; the store still works.
    ::inotify_add_watch(inotify_fd_, doorbell.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB);
    if (folder) {
      ::inotify_add_watch(inotify_fd_, folder->c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE);
    }
  }
  thread_ = std::thread([this] { loop(); });
}

CloudWatcher::~CloudWatcher() {
  stopping_ = true;
  wake();
  if (thread_.joinable()) thread_.join();
  for (int fd : {inotify_fd_, wake_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

void CloudWatcher::wake() {
  std::uint64_t one = 1;
  if (::write(wake_fd_, &one, sizeof one) < 0) {
    // The counter is already non-zero: the watcher wakes anyway.
  }
}

void CloudWatcher::loop() {
  while (!stopping_) {
    try {
      round_();
    } catch (const std::exception& e) {
      log_(std::string("cloud store: exchange failed: ") + e.what());
    }
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
    int count = inotify_fd_ >= 0 ? 2 : 1;
    if (::poll(fds, static_cast<nfds_t>(count), timeout_ms_) < 0 && errno != EINTR) break;
    char buffer[4096];
    std::uint64_t ignored;
    if (::read(wake_fd_, &ignored, sizeof ignored) < 0) {
      // Not woken through the eventfd.
    }
    if (inotify_fd_ >= 0) {
      while (::read(inotify_fd_, buffer, sizeof buffer) > 0) {
      }
    }
  }
}

}  // namespace quorel
