#pragma once

// A JACK server of a test's own (dummy driver, no sound card) and a capture
// client that listens to what the app plays: for the real-time tests and
// benchmarks.

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorel::testing {

using SteadyClock = std::chrono::steady_clock;

// Polls `ready` until it holds or the deadline passes.
template <class F>
bool waitFor(F ready, std::chrono::seconds limit = std::chrono::seconds(15)) {
  const auto deadline = SteadyClock::now() + limit;
  while (SteadyClock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

class JackServer {
 public:
  explicit JackServer(const std::filesystem::path& dir)
      : name_("quorel-test-" + std::to_string(getpid())) {
    const std::string tmp = dir.string();
    const std::vector<std::string> args = {"jackd", "-n",    name_, "-d", "dummy",
                                           "-r",    "48000", "-p",  "256"};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "jackd.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, tmp.c_str());
    if (posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~JackServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool started() const { return pid_ > 0; }
  bool exited() {
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == pid_ && (pid_ = -1, true);
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

// A JACK client with one input port; remembers the loudest sample it heard and
// records the first seconds it hears from record() on.
class Capture {
 public:
  explicit Capture(std::size_t recordSeconds = 10) : recording_buffer_(recordSeconds * 48000) {}
  bool open(const std::string& server) {
    jack_status_t status{};
    client_ =
        jack_client_open("capture", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                         &status, server.c_str());
    if (!client_) return false;
    port_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &Capture::process, this);
    return port_ && jack_activate(client_) == 0;
  }
  ~Capture() {
    if (client_) jack_client_close(client_);
  }
  jack_client_t* client() const { return client_; }
  float peak() const { return peak_.load(); }
  void reset() { peak_.store(0.0f); }

  void record() { recording_.store(true, std::memory_order_release); }
  std::size_t recorded() const { return recorded_.load(std::memory_order_acquire); }
  // The samples recorded so far (call once recorded() says enough).
  std::vector<float> recording() const {
    const std::size_t n = recorded();
    return std::vector<float>(recording_buffer_.begin(),
                              recording_buffer_.begin() + static_cast<std::ptrdiff_t>(n));
  }

 private:
  static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<Capture*>(arg);
    auto* in = static_cast<const float*>(jack_port_get_buffer(self->port_, frames));
    float p = self->peak_.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < frames; ++i) p = std::max(p, std::abs(in[i]));
    self->peak_.store(p, std::memory_order_relaxed);
    if (self->recording_.load(std::memory_order_acquire)) {
      const std::size_t at = self->recorded_.load(std::memory_order_relaxed);
      const std::size_t n = std::min<std::size_t>(frames, self->recording_buffer_.size() - at);
      std::copy(in, in + n, self->recording_buffer_.begin() + static_cast<std::ptrdiff_t>(at));
      self->recorded_.store(at + n, std::memory_order_release);
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  std::atomic<float> peak_{0.0f};
  std::atomic<bool> recording_{false};
  std::vector<float> recording_buffer_;
  std::atomic<std::size_t> recorded_{0};
};

std::vector<std::string> portsOf(jack_client_t* client, const std::string& pattern) {
  std::vector<std::string> names;
  if (const char** ports = jack_get_ports(client, pattern.c_str(), nullptr, 0)) {
    for (const char** p = ports; *p; ++p) names.emplace_back(*p);
    jack_free(ports);
  }
  return names;
}

}  // namespace quorel::testing
