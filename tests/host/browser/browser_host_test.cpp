// The browser host's server when the process has no descriptor left: it rests
// instead of trying again at once, and serves as soon as one is free.
#include "host/browser/browser_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "test_app.h"

namespace quorel::host {
namespace {

double cpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Takes every descriptor the process may still open, and gives them back.
class DescriptorHog {
 public:
  DescriptorHog() {
    getrlimit(RLIMIT_NOFILE, &before_);
    rlimit low = before_;
    low.rlim_cur = std::min<rlim_t>(before_.rlim_cur, 512);
    setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      taken_.push_back(fd);
    }
  }
  ~DescriptorHog() { release(); }
  DescriptorHog(const DescriptorHog&) = delete;
  DescriptorHog& operator=(const DescriptorHog&) = delete;

  void release() {
    for (int fd : taken_) ::close(fd);
    taken_.clear();
    setrlimit(RLIMIT_NOFILE, &before_);
  }

 private:
  rlimit before_{};
  std::vector<int> taken_;
};

TEST(BrowserHostAccepting, OutOfDescriptorsItRestsAndServesOnceOneIsFree) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers open a pipe to check that memory can be read; with every
  // descriptor taken that check fails and is reported as a bad object.
  GTEST_SKIP() << "the sanitizers' own checks need a free descriptor";
#endif
  testing::TestApp app;
  PageChannel channel{*app.runtime, app.app->paths().caches};
  BrowserHost host(channel, app.dir.path(), 0, "token");
  std::thread network([&] { host.run(); });
  clockid_t networkClock{};
  ASSERT_EQ(pthread_getcpuclockid(network.native_handle(), &networkClock), 0);

  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(host.guard().port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  DescriptorHog hog;
  // The kernel completes the connection; the host cannot take it.
  const bool connected =
      ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const double cpuBefore = cpuSeconds(networkClock);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const double busy = cpuSeconds(networkClock) - cpuBefore;
  hog.release();

  ASSERT_TRUE(connected);
  EXPECT_LT(busy, 0.05) << "the accept loop spun for " << busy << " s of 0.4 s";

  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  pollfd polled{client, POLLIN, 0};
  ASSERT_EQ(::poll(&polled, 1, 5000), 1);
  char reply[16] = {};
  EXPECT_GT(::recv(client, reply, sizeof reply - 1, 0), 0);
  EXPECT_EQ(std::string(reply).substr(0, 5), "HTTP/");
  ::close(client);
  host.stop();
  network.join();
}

}  // namespace
}  // namespace quorel::host
