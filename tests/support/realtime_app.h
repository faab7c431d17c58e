#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "app/playback/playback_state.h"
#include "host/common/app_host.h"
#include "platform/audio/output/audio_backend.h"
#include "platform/bridge/transport.h"
#include "platform/core/console.h"

namespace quorel::testing {

// The whole app in real time, through the app's own composition root: the
// steady clock, the main queue and the bridge call thread on threads of their
// own, the sound through JACK. A call returns once it and what it made due
// now have run.
class RealtimeApp final : public bridge::Transport {
 public:
  RealtimeApp(const std::filesystem::path& dir, double latencyMargin)
      : root(settings(dir, latencyMargin)) {
    root.console().addSink(lines.sink());
    root.attach(nullptr, this);
  }
  ~RealtimeApp() override { root.detach(); }

  void call(const std::string& method, bridge::Json options = bridge::Json::object(),
            const std::string& plugin = "QuorelPlayback") {
    root.runtime().dispatch(
        {{"id", 1}, {"plugin", plugin}, {"method", method}, {"options", std::move(options)}},
        [](const bridge::Json&) {});
    root.settle();
  }
  PlaybackState& state() { return root.application().state<PlaybackState>(); }
  // Listener events, as the page would receive them, on the thread that sends them.
  std::function<void(const bridge::Json&)> onEvent;
  void send(const bridge::Json& message) override {
    if (onEvent) onEvent(message);
  }

  CapturedLines lines;  // outlives the root, whose console writes to it
  host::AppHost root;

 private:
  static host::AppHost::Settings settings(const std::filesystem::path& dir, double latencyMargin) {
    host::AppHost::Settings settings;
    settings.mode = host::TimeMode::Realtime;
    Paths paths;
    paths.bundle = dir / "bundle";
    paths.caches = dir / "caches";
    paths.data = dir / "data";
    paths.config = dir / "config";
    settings.paths = std::move(paths);
    settings.installers = {[latencyMargin](host::ServiceContext& context) {
      auto backend = audio::AudioBackend::makeSystem({}, "quorel-realtime");
      backend->setLatencyMargin(latencyMargin);
      context.services.audio = std::move(backend);
    }};
    return settings;
  }
};

}  // namespace quorel::testing
