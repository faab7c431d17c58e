// Launch to the page's first call: quorel-app against a bare WebKitGTK window
// showing a local page (quorel_bare_webview), launched in turns in the same
// run on the same display (a virtual X server of its own when there is none).
// quorel-app's time is from its launch to its log's mark of the page's first
// call; the bare window's, to its page's first message. Also the app's own
// marks: the instruments loaded, the page ready for chords.
// Goal: the app at most 1.3 times the bare window, medians of the rounds.
//   quorel_startup_bench [ROUNDS]    default 10, after one launch to warm up

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using SteadyTime = std::chrono::steady_clock;

struct Launch {
  double firstCall = -1;  // seconds from the launch, as this bench saw it
  double loaded = -1;     // the app's own marks, seconds after its launch
  double ready = -1;
};

// The number in a mark "Start-up: WHAT S s after launch".
double markTime(const std::string& line) {
  const auto after = line.rfind(" s after launch");
  const auto before = line.rfind(' ', after - 1);
  return std::stod(line.substr(before + 1, after - before - 1));
}

// Runs `argv`, reading its standard error line by line until `done` says so
// or 30 s pass, then stops it with SIGTERM.
template <typename Line>
bool runUntil(const std::vector<std::string>& argv, Line line) {
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const auto started = SteadyTime::now();
  const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(err[1]);
  if (failed != 0) {
    close(err[0]);
    return false;
  }
  FILE* in = fdopen(err[0], "r");
  char buffer[4096];
  bool finished = false;
  while (!finished && std::fgets(buffer, sizeof buffer, in)) {
    const double at = std::chrono::duration<double>(SteadyTime::now() - started).count();
    if (at > 30) break;
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    finished = line(text, at);
  }
  kill(pid, SIGTERM);
  // What it still says on the way out is drained, so that it never blocks.
  while (std::fgets(buffer, sizeof buffer, in)) {
  }
  fclose(in);
  int status = 0;
  waitpid(pid, &status, 0);
  return finished;
}

std::optional<Launch> launchApp(const fs::path& app, const fs::path& dir) {
  Launch launch;
  const bool ok = runUntil(
      {app.string(), "--cache-dir", (dir / "cache").string(), "--data-dir", (dir / "data").string(),
       "--config-dir", (dir / "config").string(), "--state-dir", (dir / "state").string()},
      [&](const std::string& line, double at) {
        if (line.rfind("Start-up: the page's first call", 0) == 0) launch.firstCall = at;
        if (line.rfind("Start-up: instruments loaded", 0) == 0) launch.loaded = markTime(line);
        if (line.rfind("Start-up: ready for chords", 0) == 0) launch.ready = markTime(line);
        return launch.ready >= 0;
      });
  if (!ok || launch.firstCall < 0) return std::nullopt;
  return launch;
}

std::optional<double> launchBare(const fs::path& bare, const fs::path& page) {
  double firstCall = -1;
  runUntil({bare.string(), page.string()}, [&](const std::string& line, double at) {
    if (line == "first call") firstCall = at;
    return firstCall >= 0;
  });
  if (firstCall < 0) return std::nullopt;
  return firstCall;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A virtual X server of the bench's own, when there is no display.
pid_t startXServer(const fs::path& dir) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const std::string fd = std::to_string(fds[1]);
  std::vector<std::string> argv = {"Xvfb",        "-displayfd", fd,    "-screen", "0",
                                   "1280x900x24", "-nolisten",  "tcp", "-noreset"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "xvfb.log").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, "Xvfb", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (failed != 0) {
    close(fds[0]);
    return -1;
  }
  char display[16] = {};
  const auto n = read(fds[0], display, sizeof display - 1);
  close(fds[0]);
  if (n <= 0) return -1;
  std::string name(display, static_cast<std::size_t>(n) - 1);
  name.insert(0, 1, ':');
  setenv("DISPLAY", name.c_str(), 1);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const fs::path bin = quorel::executableDirectory();
  const fs::path app = bin / "quorel-app";
  const fs::path bare = bin / "quorel_bare_webview";
  std::string pattern = (fs::temp_directory_path() / "quorel-startup-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  pid_t xserver = -1;
  if (!std::getenv("DISPLAY")) {
    xserver = startXServer(dir);
    if (xserver < 0) {
      std::fprintf(stderr, "no display, and no virtual X server could be started\n");
      return 1;
    }
  }
  // The bare window's page: a local file whose script calls at once, as the
  // app's page calls its first method.
  const fs::path page = dir / "page.html";
  std::ofstream(page) << "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title>"
                         "<script>window.webkit.messageHandlers.bench.postMessage('first');"
                         "</script></head><body>bare</body></html>\n";
  // Neither writes to the user's folders; the app is left on the null output.
  setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  setenv("XDG_CACHE_HOME", (dir / "xdg-cache").c_str(), 1);

  std::printf("launch to the page's first call, %d rounds in turns (after one to warm up)\n",
              rounds);
  // The first launch makes the stores and warms the file cache for both.
  launchApp(app, dir);
  launchBare(bare, page);
  std::vector<double> appTimes, bareTimes, loaded, ready;
  for (int round = 0; round < rounds; ++round) {
    // In turns, so that both meet the same moments of a busy machine.
    for (int turn = 0; turn < 2; ++turn) {
      if ((round + turn) % 2 == 0) {
        if (auto launch = launchApp(app, dir)) {
          appTimes.push_back(launch->firstCall);
          if (launch->loaded >= 0) loaded.push_back(launch->loaded);
          if (launch->ready >= 0) ready.push_back(launch->ready);
        }
      } else if (auto time = launchBare(bare, page)) {
        bareTimes.push_back(*time);
      }
    }
  }
  if (xserver > 0) {
    kill(xserver, SIGTERM);
    waitpid(xserver, nullptr, 0);
  }
  fs::remove_all(dir);
  if (appTimes.empty() || bareTimes.empty()) {
    std::fprintf(stderr, "no launch reached its page's first call (%zu of the app, %zu bare)\n",
                 appTimes.size(), bareTimes.size());
    return 1;
  }
  const double appMedian = median(appTimes), bareMedian = median(bareTimes);
  const auto range = [](const std::vector<double>& v) {
    return std::make_pair(*std::min_element(v.begin(), v.end()),
                          *std::max_element(v.begin(), v.end()));
  };
  std::printf("bare WebKitGTK window, local page   median %.3f s   (%.3f to %.3f)\n", bareMedian,
              range(bareTimes).first, range(bareTimes).second);
  std::printf("quorel-app                          median %.3f s   (%.3f to %.3f)\n", appMedian,
              range(appTimes).first, range(appTimes).second);
  std::printf("  ratio %.2fx   goal <= 1.3x: %s\n", appMedian / bareMedian,
              appMedian / bareMedian <= 1.3 ? "met" : "missed");
  if (!loaded.empty() && !ready.empty()) {
    std::printf("quorel-app's own marks: instruments loaded %.3f s, ready for chords %.3f s\n",
                median(loaded), median(ready));
  }
  return 0;
}
