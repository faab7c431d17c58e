#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app_folders.h"
#include "host/common/app_host.h"
#include "platform/bridge/runtime.h"
#include "temp_dir.h"

namespace quorel::testing {

// One whole instance of the app on a virtual clock, for behaviour tests that go
// through the bridge: call a method by name with JSON options, then look at the
// answer, the console lines, the listener events and the main queue. It is the
// app's own composition root in virtual mode, over the null services unless
// the test hands in its own.
class TestApp final : public bridge::Transport {
 public:
  explicit TestApp(std::vector<host::ServiceInstaller> installers = {})
      : root(settings(dir, std::move(installers))),
        clock(*root.virtualClock()),
        queue(*root.manualQueue()),
        calls(root.callThread()),
        console(root.console()),
        notifications(root.notifications()),
        app(&root.application()),
        runtime(&root.runtime()) {
    console.addSink(lines.sink());
    root.attach(nullptr, this);
  }
  // Services the test keeps and lends to the app; the rest are null stand-ins.
  explicit TestApp(Services lent) : TestApp(std::vector<host::ServiceInstaller>{lend(lent)}) {}
  ~TestApp() override { root.detach(); }

  // The answers a call has had so far (more than one would be a fault).
  struct Call {
    std::shared_ptr<std::vector<bridge::Json>> answers =
        std::make_shared<std::vector<bridge::Json>>();
    bool answered() const { return !answers->empty(); }
    const bridge::Json& message() const { return answers->front(); }
    bridge::Json result() const { return message().value("result", bridge::Json()); }
    bool hasError() const { return answered() && message().contains("error"); }
  };

  Call start(const std::string& plugin, const std::string& method,
             bridge::Json options = bridge::Json::object()) {
    Call call;
    runtime->dispatch({{"id", ++next_id_},
                       {"plugin", plugin},
                       {"method", method},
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
  // Before the root: services may still log while it goes.
  CapturedLines lines;
  host::AppHost root;
  VirtualClock& clock;
  ManualMainQueue& queue;
  Executor& calls;
  Console& console;
  NotificationCenter& notifications;
  Application* app;
  bridge::BridgeRuntime* runtime;
  std::vector<bridge::Json> events;

 private:
  static host::AppHost::Settings settings(const TempDir& dir,
                                          std::vector<host::ServiceInstaller> installers) {
    Paths paths = appFoldersUnder(dir.path());
    for (const auto& p : {paths.caches, paths.data, paths.config}) {
      std::filesystem::create_directories(p);
    }
    host::AppHost::Settings settings;
    settings.mode = host::TimeMode::Virtual;
    settings.installers = std::move(installers);
    settings.paths = std::move(paths);
    return settings;
  }
  static host::ServiceInstaller lend(Services lent) {
    return [lent](host::ServiceContext& context) {
      Services& s = context.services;
      if (lent.random) s.random = lent.random;
      if (lent.audio) s.audio = lent.audio;
      if (lent.midi) s.midi = lent.midi;
      if (lent.localDefaults) s.localDefaults = lent.localDefaults;
      if (lent.cloudStore) s.cloudStore = lent.cloudStore;
      if (lent.deviceInfo) s.deviceInfo = lent.deviceInfo;
      if (lent.orientationSensor) s.orientationSensor = lent.orientationSensor;
      if (lent.menuBar) s.menuBar = lent.menuBar;
    };
  }

  int next_id_ = 0;
};

}  // namespace quorel::testing
