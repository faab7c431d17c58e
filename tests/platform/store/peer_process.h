#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace quorel::testing {

// A child process whose standard output is read line by line as it comes: a
// test sends it commands and waits, with a deadline, for the lines it expects.
//
// What a sanitizer reports in the child fails the test that started it: the
// child writes its reports into a folder of its own (log_path), which is read
// once the child is gone. Leaks are reported at exit, so a child is asked to
// exit (its input ends) before it is killed.
class PeerProcess {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kDeadline{20};

  explicit PeerProcess(std::vector<std::string> argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::string reports =
        (std::filesystem::temp_directory_path() / "quorel-peer-reports-XXXXXX").string();
    if (!::mkdtemp(reports.data())) throw std::runtime_error("mkdtemp");
    reports_ = reports;
    std::vector<std::string> environment = sanitizerEnvironment(reports_ / "report");
    std::vector<char*> env;
    for (auto& e : environment) env.push_back(e.data());
    env.push_back(nullptr);
    program_ = argv[0];
    int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    to_child_ = in[1];
    from_child_ = out[0];
    reader_ = std::thread([this] { readLines(); });
  }

  ~PeerProcess() {
    if (to_child_ >= 0) ::close(to_child_);
    if (pid_ > 0 && !reaped_) {
      waitForExit();
      if (!closed()) ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    reader_.join();
    ::close(from_child_);
    expectNoSanitizerReport();
  }

  void send(const std::string& line) {
    std::string text = line + "\n";
    if (::write(to_child_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("peer is gone");
    }
  }

  // Waits until some line satisfies `match`; returns it, or null at the deadline.
  nlohmann::json waitFor(const std::function<bool(const nlohmann::json&)>& match,
                         std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    nlohmann::json found;
    arrived_.wait_until(lock, Clock::now() + kDeadline, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (match(lines_[i])) {
          found = lines_[i];
          return true;
        }
      }
      return closed_;
    });
    return found;
  }

  // Sends a command and waits for its {"ok": command}.
  bool command(const std::string& line) {
    std::size_t from = lineCount();
    send(line);
    std::string name = line.substr(0, line.find(' '));
    return !waitFor([&](const nlohmann::json& j) { return j.value("ok", "") == name; }, from)
                .is_null();
  }

  // Waits (up to the deadline) until the child has closed its output.
  void waitForExit() {
    waitFor([](const nlohmann::json&) { return false; });
  }

  std::vector<nlohmann::json> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t lineCount() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }
  std::vector<nlohmann::json> notifications() const {
    std::vector<nlohmann::json> found;
    for (const auto& line : lines()) {
      if (line.contains("notification")) found.push_back(line["notification"]);
    }
    return found;
  }

  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }

 private:
  // This process's environment, with every sanitizer's reports sent to files
  // named `prefix`.<pid> (the options a test run sets are kept).
  static std::vector<std::string> sanitizerEnvironment(const std::filesystem::path& prefix) {
    static constexpr const char* kOptions[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                                               "TSAN_OPTIONS"};
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      bool replaced = false;
      for (const char* name : kOptions) {
        replaced = replaced || entry.substr(0, entry.find('=')) == name;
      }
      if (!replaced) out.emplace_back(entry);
    }
    for (const char* name : kOptions) {
      const char* given = std::getenv(name);
      std::string value = given && *given ? std::string(given) + ":" : std::string();
      out.push_back(std::string(name) + "=" + value + "log_path=" + prefix.string());
    }
    return out;
  }

  void expectNoSanitizerReport() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(reports_, ec)) {
      std::ifstream in(entry.path());
      std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ADD_FAILURE() << "sanitizer report from " << program_ << " (" << entry.path().filename()
                    << "):\n"
                    << report;
    }
    std::filesystem::remove_all(reports_, ec);
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  void readLines() {
    std::string pending;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(from_child_, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        auto line = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
        pending.erase(0, end + 1);
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        arrived_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    arrived_.notify_all();
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string program_;
  std::filesystem::path reports_;
  int to_child_ = -1;
  int from_child_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<nlohmann::json> lines_;
  bool closed_ = false;
  std::thread reader_;
};

}  // namespace quorel::testing
