#pragma once

// A PipeWire of a test's own, headless, as most current desktops run it: the
// daemon, WirePlumber as its session manager and pipewire-pulse as its
// PulseAudio service, with one null output ("quorel_test", the default) and
// every socket and state file in the test's directory. WirePlumber needs a
// session bus: a private dbus-daemon is started for it. The process talks to
// this server, and to no other, through XDG_RUNTIME_DIR, PULSE_SERVER and
// DBUS_SESSION_BUS_ADDRESS.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jack_server.h"

extern char** environ;

namespace quorel::testing {

class PipeWireServer {
 public:
  static constexpr const char* kSink = "quorel_test";

  explicit PipeWireServer(const std::filesystem::path& dir) : dir_(dir) {
    const auto run = dir / "run";
    std::filesystem::create_directories(run);
    std::filesystem::create_directories(dir / "home");
    ::chmod(run.c_str(), 0700);
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_CONFIG_HOME");
    setenv("PULSE_SERVER", ("unix:" + (run / "pulse" / "native").string()).c_str(), 1);
    const std::string bus = "unix:path=" + (dir / "bus").string();
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    if (!start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus},
               "dbus.log") ||
        !waitFor([&] { return std::filesystem::exists(dir / "bus"); })) {
      problem_ = "no session bus (see dbus.log)";
      return;
    }
    if (!start({"pipewire"}, "pipewire.log") ||
        !waitFor([&] { return std::filesystem::exists(run / "pipewire-0"); })) {
      problem_ = "pipewire did not start (see pipewire.log)";
      return;
    }
    if (!start({"wireplumber"}, "wireplumber.log") ||
        !start({"pipewire-pulse"}, "pipewire-pulse.log") ||
        !waitFor([&] { return shell("pactl info") == 0; })) {
      problem_ = "its PulseAudio service did not answer (see pipewire-pulse.log)";
      return;
    }
    if (shell(std::string("pactl load-module module-null-sink sink_name=") + kSink +
              " sink_properties=device.description=QuorelTest") != 0 ||
        !waitFor([&] { return shell(std::string("pactl set-default-sink ") + kSink) == 0; }) ||
        !waitFor([&] { return output("pactl get-default-sink").find(kSink) == 0; })) {
      problem_ = "no null output could be made";
      return;
    }
  }
  ~PipeWireServer() {
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
      kill(*it, SIGTERM);
      int status = 0;
      waitpid(*it, &status, 0);
    }
  }
  PipeWireServer(const PipeWireServer&) = delete;
  PipeWireServer& operator=(const PipeWireServer&) = delete;

  // Empty when the server runs and answers; else why not.
  const std::string& problem() const { return problem_; }

  // A command's exit status, what it prints thrown away.
  int shell(const std::string& command) const {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // What a command prints.
  std::string output(const std::string& command) const {
    const auto file = dir_ / "output.txt";
    std::system((command + " > " + file.string() + " 2>/dev/null").c_str());
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Starts a program of the test's own beside the server (a recorder); it is
  // stopped with the server, or earlier by stop().
  pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
    return start(args, log) ? pids_.back() : -1;
  }
  // Stops a program that spawn() started, with SIGINT, as a user would.
  void stop(pid_t pid) {
    for (auto it = pids_.begin(); it != pids_.end(); ++it) {
      if (*it != pid) continue;
      kill(pid, SIGINT);
      int status = 0;
      waitpid(pid, &status, 0);
      pids_.erase(it);
      return;
    }
  }

 private:
  bool start(const std::vector<std::string>& args, const std::string& log) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / log).c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return false;
    pids_.push_back(pid);
    return true;
  }

  std::filesystem::path dir_;
  std::vector<pid_t> pids_;
  std::string problem_;
};

}  // namespace quorel::testing
