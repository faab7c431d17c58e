#pragma once

// A PulseAudio server of a test's own, with two null outputs ("first", the
// default, and "second") and its socket in the test's directory. The process
// talks to it, and to no other, through PULSE_SERVER.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jack_server.h"

extern char** environ;

namespace quorel::testing {

class PulseServer {
 public:
  explicit PulseServer(const std::filesystem::path& dir)
      : dir_(dir), socket_(dir / "pulse-native") {
    std::filesystem::create_directories(dir / "pulse-home");
    // Its runtime files, cookie and state stay in the test's directory.
    setenv("HOME", (dir / "pulse-home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir / "pulse-home").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + socket_.string()).c_str(), 1);
    const std::vector<std::string> args = {
        "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
        "--log-target=stderr",
        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string(),
        "--load=module-null-sink sink_name=first sink_properties=device.description=First",
        "--load=module-null-sink sink_name=second sink_properties=device.description=Second"};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "pulseaudio.log").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ready_ = pid_ > 0 && waitFor([&] { return pactl("info") == 0; });
  }
  ~PulseServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // The server runs and answers.
  bool ready() const { return ready_; }
  // pactl with these arguments against this server; its exit status. What it
  // prints goes to `out` (a file in the test's directory) when one is named.
  int pactl(const std::string& arguments, const std::string& out = "") const {
    const std::string command = "pactl " + arguments + " > " +
                                (out.empty() ? std::string("/dev/null") : (dir_ / out).string()) +
                                " 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path socket_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace quorel::testing
