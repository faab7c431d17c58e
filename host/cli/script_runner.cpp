#include "host/cli/script_runner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "host/cli/virtual_time.h"
#include "host/common/stop_signals.h"

namespace quorel::host {
using bridge::Json;

namespace {
// Times print to the microsecond so that transcripts compare as text; times
// too large for that print every digit the number has, as JSON.
std::string formatTime(double t) {
  char text[32];
  if (!(std::abs(t) < 1e9)) {
    std::snprintf(text, sizeof text, "%.17g", t);
    return text;
  }
  std::snprintf(text, sizeof text, "%.6f", t);
  std::string out(text);
  while (out.size() > 1 && out.back() == '0' && out[out.size() - 2] != '.') out.pop_back();
  return out;
}
}  // namespace

ScriptRunner::ScriptRunner(AppHost& host, std::ostream& out, Settings settings)
    : host_(host), out_(out), settings_(settings) {
  host_.console().addSink([this](std::string_view line) {
    write(Json{{"type", "console"}, {"line", std::string(line)}});
  });
  host_.runtime().setEventTransport(this);
}

ScriptRunner::~ScriptRunner() {
  host_.runtime().setEventTransport(nullptr);
  host_.console().clearSinks();
}

void ScriptRunner::write(Json entry) {
  // "at" and "type" lead each line; the rest follows in key order.
  nlohmann::ordered_json line;
  line["type"] = entry["type"];
  for (auto& [key, value] : entry.items()) {
    if (key != "type") line[key] = value;
  }
  // Console lines may quote bytes from files (an instrument's warnings) that
  // are not UTF-8; they are replaced, so that every line stays JSON.
  const std::string fields =
      line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string text = "{\"at\":" + formatTime(host_.clock().now()) + "," + fields.substr(1);
  std::lock_guard lock(mutex_);
  out_ << text << '\n';
  out_.flush();
}

void ScriptRunner::send(const Json& message) {
  Json entry = message;
  entry["type"] = "event";
  write(std::move(entry));
}

void ScriptRunner::advanceTo(double t) {
  advanceVirtualTime(host_, t, advanced_);
}

void ScriptRunner::waitUntil(double t) {
  // In slices, so that a request to stop is heard while waiting.
  constexpr double kSlice = 0.05;
  for (double now = host_.clock().now(); t > now && !stopSignal(); now = host_.clock().now()) {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(kSlice, t - now)));
  }
}

int ScriptRunner::run(const Script& script) {
  for (const auto& problem : script.problems) {
    write(Json{{"type", "problem"}, {"line", problem.line}, {"message", problem.message}});
  }
  const bool virtualTime = host_.mode() == TimeMode::Virtual;
  double last = 0.0;
  for (const auto& call : script.calls) {
    if (stopSignal()) break;
    if (virtualTime) {
      advanceTo(call.at);
    } else {
      waitUntil(call.at);
      if (stopSignal()) break;
    }
    last = call.at;
    Json message{{"id", call.line},
                 {"plugin", call.plugin},
                 {"method", call.method},
                 {"options", call.options}};
    write(Json{{"type", "call"},
               {"id", call.line},
               {"plugin", call.plugin},
               {"method", call.method},
               {"options", call.options}});
    host_.runtime().dispatch(
        message, [this, plugin = call.plugin, method = call.method](const Json& answer) {
          Json entry{{"type", answer.contains("error") ? "error" : "answer"},
                     {"plugin", plugin},
                     {"method", method}};
          entry.update(answer);
          write(std::move(entry));
        });
  }
  const double end = std::max(settings_.until, last + settings_.tail);
  if (virtualTime) {
    // Delayed work runs to its end, but no further than the tail allows.
    advanceTo(std::max(settings_.until, last));
    ManualMainQueue* queue = host_.manualQueue();
    while (auto next = queue->nextDeadline()) {
      if (*next > end) break;
      advanceTo(*next);
    }
    if (settings_.until > host_.clock().now()) advanceTo(settings_.until);
  } else {
    host_.settle();
    waitUntil(end);
    host_.settle();
  }
  return script.problems.empty() ? 0 : 1;
}

}  // namespace quorel::host
