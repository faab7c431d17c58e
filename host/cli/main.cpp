// quorel: the native side without a page. Prints the bridge registry, and runs
// timed scripts of bridge calls with a transcript of everything that happened.

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "host/cli/script_render.h"
#include "host/cli/script_runner.h"
#include "host/common/app_host.h"

namespace {

constexpr const char* kUsage =
    "usage: quorel methods\n"
    "       quorel script [--realtime | --render OUT.wav] [--tail SECONDS] [--until SECONDS] "
    "FILE\n";

int usage(const std::string& problem) {
  return quorel::host::usageError("quorel", kUsage, problem);
}

bool parseSeconds(const std::string& text, double& out) {
  try {
    std::size_t used = 0;
    out = std::stod(text, &used);
    return used == text.size() && out >= 0;
  } catch (const std::exception&) {
    return false;
  }
}

// The registry is class-level: listing it runs on the null services and
// touches nothing on disk.
int printMethods() {
  quorel::host::AppHost::Settings settings;
  settings.paths = quorel::Paths{};
  quorel::host::AppHost host(std::move(settings));
  std::cout << quorel::bridge::describeRegistry(host.runtime().registry()).dump(2) << '\n';
  return 0;
}

int runScript(const quorel::host::HostOptions& options, const std::vector<std::string>& args) {
  bool realtime = false;
  std::string renderFile;
  quorel::host::ScriptRunner::Settings settings;
  std::string file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--realtime") {
      realtime = true;
    } else if (arg == "--render") {
      if (i + 1 >= args.size()) return usage("--render needs a WAV file to write");
      renderFile = args[++i];
    } else if (arg == "--tail" || arg == "--until") {
      if (i + 1 >= args.size()) return usage(arg + " needs a value");
      double& target = arg == "--tail" ? settings.tail : settings.until;
      if (!parseSeconds(args[++i], target)) return usage(arg + " needs a number of seconds");
    } else if (arg.rfind("--", 0) == 0) {
      return usage("unknown flag " + arg);
    } else if (file.empty()) {
      file = arg;
    } else {
      return usage("one script file at a time");
    }
  }
  if (file.empty()) return usage("script needs a FILE");
  if (realtime && !renderFile.empty()) {
    return usage("--render runs on the virtual clock; it does not go with --realtime");
  }
  std::ifstream in(file);
  if (!in) {
    std::cerr << "quorel: cannot open " << file << '\n';
    return 2;
  }
  const auto script = quorel::host::parseScript(in);
  quorel::host::AppHost host(
      options, realtime ? quorel::host::TimeMode::Realtime : quorel::host::TimeMode::Virtual);
  quorel::host::ScriptRunner runner(host, std::cout, settings);
  if (renderFile.empty()) return runner.run(script);
  return quorel::host::renderScript(host, runner, script, settings, renderFile, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = quorel::host::parseHostOptions(args);
  if (parsed.error) return usage(*parsed.error);
  auto& rest = parsed.options.rest;
  if (rest.empty()) return usage("");
  const std::string command = rest.front();
  const std::vector<std::string> commandArgs(rest.begin() + 1, rest.end());
  if (command == "methods") {
    if (!commandArgs.empty()) return usage("methods takes no arguments");
    return printMethods();
  }
  if (command == "script") return runScript(parsed.options, commandArgs);
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage << quorel::host::kCommonFlagsUsage;
    return 0;
  }
  return usage("unknown command " + command);
}
