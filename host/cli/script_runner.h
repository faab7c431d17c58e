#pragma once

#include <functional>
#include <mutex>
#include <ostream>

#include "host/cli/script.h"
#include "host/common/app_host.h"
#include "platform/bridge/transport.h"

namespace quorel::host {

// Runs a script against an AppHost and writes the transcript: one JSON object
// per line, each with the time "at" it happened and a "type":
//   "call"     a call as it was dispatched
//   "answer"   {"plugin", "method", "id", "result"?}
//   "error"    a runtime error answer {"plugin", "method", "id", "error"}
//   "event"    {"plugin", "event", "data"}
//   "console"  {"line"}
//   "problem"  a script line that could not be run {"line", "message"}
class ScriptRunner final : public bridge::Transport {
 public:
  struct Settings {
    // Virtual mode: after the last call, keep running delayed work for at most
    // this long. Realtime mode: wait this long after the last call.
    double tail = 2.0;
    // Run at least until this time, even when the script ends earlier.
    double until = 0.0;
  };

  ScriptRunner(AppHost& host, std::ostream& out, Settings settings);
  ~ScriptRunner() override;

  // Called as virtual time moves from `from` to `to`, before the tasks due at
  // `to` run: how offline work (rendering audio) keeps pace with the script.
  void onTimeAdvanced(std::function<void(double from, double to)> hook) {
    advanced_ = std::move(hook);
  }

  // Returns the process exit status: 0, or 1 when any line could not be run.
  int run(const Script& script);

  void send(const bridge::Json& message) override;  // listener events

 private:
  void write(bridge::Json entry);
  void advanceTo(double t);
  void waitUntil(double t);

  AppHost& host_;
  std::ostream& out_;
  Settings settings_;
  std::function<void(double, double)> advanced_;
  std::mutex mutex_;
};

}  // namespace quorel::host
