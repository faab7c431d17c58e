// libFuzzer target for what reaches the bridge from outside: the bytes go to
// the page channel as one message, as both hosts pass a page's message on,
// and to the script reader as lines, whose calls then run with a transcript.
// Whatever the bytes, the message gets exactly one answer, every answer and
// transcript line is JSON, and nothing ends the process.
//
// Each input runs against a fresh app on the virtual clock, whose folders (and
// stores) live in one temporary folder for the whole run, removed at exit.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/cli/script.h"
#include "host/cli/script_runner.h"
#include "host/common/app_host.h"
#include "host/common/page_channel.h"

namespace {

namespace fs = std::filesystem;
using quorel::bridge::Json;

struct Folders {
  fs::path root;
  Folders() {
    std::string pattern = (fs::temp_directory_path() / "quorel-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    root = pattern;
  }
  ~Folders() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

quorel::host::HostOptions options() {
  static Folders folders;
  quorel::host::HostOptions o;
  o.paths.bundle = folders.root / "bundle";
  o.paths.caches = folders.root / "caches";
  o.paths.data = folders.root / "data";
  o.paths.config = folders.root / "config";
  o.device = "fuzz";
  return o;
}

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "bridge fuzz: %s\n", what);
  std::abort();
}

bool isJsonLine(const std::string& text) {
  return !Json::parse(text, nullptr, /*allow_exceptions=*/false).is_discarded();
}

// Long enough for every delayed answer the plugins schedule.
constexpr double kSettleSeconds = 30.0;

void pageMessage(quorel::host::AppHost& host, std::string_view text) {
  std::vector<std::string> answers;
  host.pageChannel().receive(text,
                             [&](std::string answer) { answers.push_back(std::move(answer)); });
  host.manualQueue()->runPending();
  host.virtualClock()->advance(kSettleSeconds);
  host.manualQueue()->runPending();
  require(answers.size() == 1, "a message did not get exactly one answer");
  require(isJsonLine(answers.front()), "an answer is not JSON");
}

void scriptLines(quorel::host::AppHost& host, std::string_view text) {
  std::istringstream in{std::string(text)};
  const auto script = quorel::host::parseScript(in);
  std::ostringstream out;
  {
    quorel::host::ScriptRunner runner(host, out, {});
    runner.run(script);
  }
  std::istringstream transcript(out.str());
  for (std::string line; std::getline(transcript, line);) {
    require(isJsonLine(line), "a transcript line is not JSON");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quorel::host::AppHost host(options(), quorel::host::TimeMode::Virtual);
  host.console().addSink([](std::string_view) {});
  // The script first, from time 0 as `quorel script` runs it; the message then
  // meets the app as the script left it.
  scriptLines(host, text);
  pageMessage(host, text);
  return 0;
}
