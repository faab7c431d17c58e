#pragma once

// A JACK server of a test's own on the dummy driver (no sound card needed),
// for the tests and benchmarks that meet a real sound server.

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

extern char** environ;

namespace quorel::testing {

using SteadyTime = std::chrono::steady_clock;

// Polls `ready` until it holds or the deadline passes.
template <class F>
bool waitFor(F ready, std::chrono::seconds limit = std::chrono::seconds(15)) {
  const auto deadline = SteadyTime::now() + limit;
  while (SteadyTime::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

class JackServer {
 public:
  // Its log goes to `dir`; `period` frames a cycle at 48 kHz.
  explicit JackServer(const std::filesystem::path& dir, std::uint32_t period = 256)
      : name_("quorel-test-" + std::to_string(getpid())), dir_(dir), period_(period) {
    start();
  }
  explicit JackServer(const TempDir& dir) : JackServer(dir.path()) {}
  ~JackServer() { stop(); }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  // Runs the server (again, after stop(), under the same name).
  void start() {
    if (pid_ > 0) return;
    const std::vector<std::string> args = {
        "jackd", "-n", name_, "-d", "dummy", "-r", "48000", "-p", std::to_string(period_)};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "jackd.log").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    if (posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Ends the server as a user would (SIGTERM) and waits until it has gone.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  bool started() const { return pid_ > 0; }
  bool exited() {
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == pid_ && (pid_ = -1, true);
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::filesystem::path dir_;
  std::uint32_t period_;
  pid_t pid_ = -1;
};

inline std::vector<std::string> portsOf(jack_client_t* client, const std::string& pattern) {
  std::vector<std::string> names;
  if (const char** ports = jack_get_ports(client, pattern.c_str(), nullptr, 0)) {
    for (const char** p = ports; *p; ++p) names.emplace_back(*p);
    jack_free(ports);
  }
  return names;
}

}  // namespace quorel::testing
