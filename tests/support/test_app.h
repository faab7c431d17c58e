#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/plugin_registry.h"
#include "platform/bridge/runtime.h"
#include "platform/core/executor.h"
#include "temp_dir.h"

namespace quorel::testing {

// One whole instance of the app on a virtual clock, for behaviour tests that go
// through the bridge: call a method by name with JSON options, then look at the
// answer, the console lines, the listener events and the main queue.
class TestApp final : public bridge::Transport {
 public:
  TestApp() {
    console.addSink(lines.sink());
    Paths paths;
    paths.bundle = dir / "bundle";
    paths.caches = dir / "caches";
    paths.data = dir / "data";
    paths.config = dir / "config";
    for (const auto& p : {paths.caches, paths.data, paths.config}) {
      std::filesystem::create_directories(p);
    }
    app = std::make_unique<Application>(
        Platform{clock, queue, notifications, console, std::move(paths)});
    runtime = std::make_unique<bridge::BridgeRuntime>(calls, console);
    runtime->setPlugins(quorelPlugins(*app));
    runtime->setEventTransport(this);
  }
  ~TestApp() override { runtime->setEventTransport(nullptr); }

  // The answers a call has had so far (more than one would be a fault).
  struct Call {
    std::shared_ptr<std::vector<bridge::Json>> answers = std::make_shared<std::vector<bridge::Json>>();
    bool answered() const { return !answers->empty(); }
    const bridge::Json& message() const { return answers->front(); }
    bridge::Json result() const { return message().value("result", bridge::Json()); }
    bool hasError() const { return answered() && message().contains("error"); }
  };

  Call start(const std::string& plugin, const std::string& method,
             bridge::Json options = bridge::Json::object()) {
    Call call;
    runtime->dispatch({{"id", ++next_id_}, {"plugin", plugin}, {"method", method},
                       {"options", std::move(options)}},
                      [answers = call.answers](const bridge::Json& m) { answers->push_back(m); });
    return call;
  }

  // Calls and runs what is due now; the call is usually answered by then.
  Call call(const std::string& plugin, const std::string& method,
            bridge::Json options = bridge::Json::object()) {
    Call c = start(plugin, method, std::move(options));
    queue.runPending();
    return c;
  }

  void send(const bridge::Json& message) override { events.push_back(message); }

  TempDir dir;
  VirtualClock clock;
  ManualMainQueue queue{clock};
  InlineExecutor calls;
  Console console;
  CapturedLines lines;
  NotificationCenter notifications;
  std::unique_ptr<Application> app;
  std::unique_ptr<bridge::BridgeRuntime> runtime;
  std::vector<bridge::Json> events;

 private:
  int next_id_ = 0;
};

}  // namespace quorel::testing
