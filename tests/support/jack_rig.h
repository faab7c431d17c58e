#pragma once

// A JACK server of a test's own (the dummy driver: no sound card needed), a
// capture client that listens to what the app plays, and the whole app in real
// time. For the tests and benchmarks that meet a real sound server.

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/playback/playback_state.h"
#include "app_folders.h"
#include "host/common/app_host.h"
#include "jack_server.h"
#include "platform/audio/output/audio_backend.h"
#include "platform/bridge/runtime.h"
#include "platform/core/console.h"
#include "temp_dir.h"

namespace quorel::testing {

// A JACK client with one input port; remembers the loudest sample it heard and
// records the first seconds it hears from record() on.
class Capture {
 public:
  explicit Capture(std::size_t recordSeconds = 10) : recording_buffer_(recordSeconds * 48000) {}
  bool open(const std::string& server) {
    jack_status_t status{};
    client_ =
        jack_client_open("capture", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                         &status, server.c_str());
    if (!client_) return false;
    port_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &Capture::process, this);
    jack_set_xrun_callback(client_, &Capture::xrun, this);
    return port_ && jack_activate(client_) == 0;
  }
  ~Capture() { close(); }
  // Also after its server went away: a client must still be closed.
  void close() {
    if (client_) jack_client_close(client_);
    client_ = nullptr;
    port_ = nullptr;
  }
  jack_client_t* client() const { return client_; }
  float peak() const { return peak_.load(); }
  // The periods the server reports as missed by any client: a gap in what was
  // heard, which no onset measured across it can be trusted through.
  int xruns() const { return xruns_.load(); }
  void reset() { peak_.store(0.0f); }

  void record() { recording_.store(true, std::memory_order_release); }
  std::size_t recorded() const { return recorded_.load(std::memory_order_acquire); }
  // The samples recorded so far (call once recorded() says enough).
  std::vector<float> recording() const {
    const std::size_t n = recorded();
    return std::vector<float>(recording_buffer_.begin(),
                              recording_buffer_.begin() + static_cast<std::ptrdiff_t>(n));
  }

 private:
  // Not instrumented, and copying without a memcpy call, for the reason that
  // MidiCaptureClient::process gives: the port's samples come from our engine's
  // callback through libjack's futexes, which ThreadSanitizer cannot see.
  __attribute__((no_sanitize("thread"))) static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<Capture*>(arg);
    auto* in = static_cast<const float*>(jack_port_get_buffer(self->port_, frames));
    float p = self->peak_.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < frames; ++i) p = std::max(p, std::abs(in[i]));
    self->peak_.store(p, std::memory_order_relaxed);
    if (self->recording_.load(std::memory_order_acquire)) {
      const std::size_t at = self->recorded_.load(std::memory_order_relaxed);
      const std::size_t n = std::min<std::size_t>(frames, self->recording_buffer_.size() - at);
      const volatile float* samples = in;
      for (std::size_t i = 0; i < n; ++i) self->recording_buffer_[at + i] = samples[i];
      self->recorded_.store(at + n, std::memory_order_release);
    }
    return 0;
  }

  static int xrun(void* arg) {
    static_cast<Capture*>(arg)->xruns_.fetch_add(1);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  std::atomic<int> xruns_{0};
  std::atomic<float> peak_{0.0f};
  std::atomic<bool> recording_{false};
  std::vector<float> recording_buffer_;
  std::atomic<std::size_t> recorded_{0};
};

// The whole app in real time, through the app's own composition root: the
// steady clock, the main queue and the bridge call thread on threads of their
// own, the sound through JACK. A call returns once it and what it made due
// now have run.
class RealtimeApp final : public bridge::Transport {
 public:
  // With `midi`, the machine's MIDI ports too.
  RealtimeApp(const std::filesystem::path& dir, double latencyMargin, bool midi = false)
      : root(settings(dir, latencyMargin, midi)) {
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
  static host::AppHost::Settings settings(const std::filesystem::path& dir, double latencyMargin,
                                          bool midi) {
    host::AppHost::Settings settings;
    settings.mode = host::TimeMode::Realtime;
    settings.paths = appFoldersUnder(dir);
    settings.installers = {[latencyMargin](host::ServiceContext& context) {
      auto backend = audio::AudioBackend::makeSystem({}, "quorel-realtime");
      backend->setLatencyMargin(latencyMargin);
      context.services.audio = std::move(backend);
    }};
    if (midi) settings.installers.push_back(host::installMidiServices);
    return settings;
  }
};

}  // namespace quorel::testing
