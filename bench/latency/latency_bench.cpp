// Send to sound, as a musician would feel it: a client stamps the moment it
// sends QuorelPlayback.play through the browser host's socket, and a JACK
// client that listens to the app's output port stamps the first sounding
// sample of the chord. Each period gets a JACK server of the bench's own
// (dummy driver, 48 kHz) and a fresh app on it, reached as a page reaches it.
// Prints per period the median and the 99th percentile against the goal: one
// period plus 1 ms at the median, two periods plus 1 ms at the 99th.
//
// Run it alone on the machine's JACK servers: it starts its own. Other work on
// the machine shows in the figures (the load average is printed beside them).
//
//   quorel_latency_bench [--chords N] [--periods 64,128,256,1024]

#include <jack/jack.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/playback/playback_state.h"
#include "host/browser/browser_host.h"
#include "host/common/app_host.h"
#include "jack_server.h"
#include "platform/audio/instruments/wav_writer.h"
#include "temp_dir.h"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Json = quorel::bridge::Json;
using quorel::testing::JackServer;
using quorel::testing::TempDir;
using quorel::testing::waitFor;

// Anything above this is sound: the chord's first sample is its attack's first
// step, a few millionths of full scale.
constexpr float kSounding = 1e-7f;

// A JACK client with one input port. Armed, it stamps the first sounding
// sample it hears, on JACK's clock: the cycle's start plus the sample's place
// in it. It also tells whether the port has been silent for whole cycles.
class OnsetStamp {
 public:
  ~OnsetStamp() {
    if (client_) jack_client_close(client_);
  }
  bool open(const std::string& server) {
    jack_status_t status{};
    client_ =
        jack_client_open("stamp", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                         &status, server.c_str());
    if (!client_) return false;
    port_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &OnsetStamp::process, this);
    return port_ && jack_activate(client_) == 0;
  }
  bool listenTo(const std::string& port) {
    return jack_connect(client_, port.c_str(), "stamp:in") == 0;
  }
  void arm() {
    onset_.store(0, std::memory_order_relaxed);
    armed_.store(true, std::memory_order_release);
  }
  // JACK microseconds of the first sounding sample since arm(), or 0.
  jack_time_t onset() const { return onset_.load(std::memory_order_acquire); }
  int silentCycles() const { return silent_cycles_.load(std::memory_order_relaxed); }

 private:
  static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<OnsetStamp*>(arg);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(self->port_, frames));
    jack_nframes_t first = frames;
    for (jack_nframes_t i = 0; i < frames; ++i) {
      if (std::abs(in[i]) > kSounding) {
        first = i;
        break;
      }
    }
    self->silent_cycles_.store(first == frames ? self->silent_cycles_.load() + 1 : 0);
    if (first < frames && self->armed_.load(std::memory_order_acquire)) {
      jack_nframes_t cycleFrame = 0;
      jack_time_t start = 0, next = 0;
      float period = 0.0f;
      if (jack_get_cycle_times(self->client_, &cycleFrame, &start, &next, &period) == 0 &&
          next > start) {
        const double perFrame = static_cast<double>(next - start) / frames;
        self->onset_.store(start + static_cast<jack_time_t>(std::llround(first * perFrame)),
                           std::memory_order_release);
        self->armed_.store(false, std::memory_order_release);
      }
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  std::atomic<bool> armed_{false};
  std::atomic<jack_time_t> onset_{0};
  std::atomic<int> silent_cycles_{0};
};

// A page's end of the bridge socket, one call at a time.
class PageSocket {
 public:
  explicit PageSocket(quorel::host::BrowserHost& host) : ws_(io_) {
    const auto port = host.guard().port();
    ws_.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.set_option(websocket::stream_base::decorator([port](websocket::request_type& request) {
      request.set(beast::http::field::origin, "http://127.0.0.1:" + std::to_string(port));
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/bridge?token=" + host.guard().token());
    ws_.text(true);
  }
  ~PageSocket() {
    beast::error_code ignored;
    ws_.close(websocket::close_code::normal, ignored);
  }
  // Sends the call (`sent` runs just before) and waits for its answer; the
  // listener events that come meanwhile are passed over.
  template <class Sent>
  void call(const std::string& method, const Json& options, Sent sent) {
    const int id = ++next_id_;
    const std::string text = Json{
        {"id", id},
        {"plugin", "QuorelPlayback"},
        {"method", method},
        {"options", options}}.dump();
    sent();
    ws_.write(net::buffer(text));
    for (;;) {
      buffer_.consume(buffer_.size());
      ws_.read(buffer_);
      const Json answer = Json::parse(beast::buffers_to_string(buffer_.data()), nullptr, false);
      if (answer.is_object() && answer.value("id", Json()) == id) return;
    }
  }
  void call(const std::string& method, const Json& options = Json::object()) {
    call(method, options, [] {});
  }

 private:
  net::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  int next_id_ = 0;
};

// A constant signal: the chord's first sample is the first frame of its voices.
void writeBundle(const std::filesystem::path& bundle) {
  const auto samples = bundle / "Samples";
  std::filesystem::create_directories(samples);
  std::filesystem::create_directories(bundle / "web");
  quorel::audio::WavLayout layout;
  layout.floatSamples = true;
  const std::vector<float> dc(48000, 0.25f);
  if (auto error = quorel::audio::writeWavFile(samples / "dc.wav", dc, layout)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    std::exit(1);
  }
  std::ofstream(samples / "piano.sfz")
      << "<region> sample=dc.wav amp_veltrack=0 pitch_keytrack=0\n";
}

struct Figures {
  double medianMs = 0, p99Ms = 0, marginMs = 0, latenessMs = 0;
  std::size_t chords = 0;
  std::uint64_t overruns = 0;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

std::optional<Figures> measure(std::uint32_t period, int chords) {
  TempDir dir;
  JackServer server(dir.path(), period);
  setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
  OnsetStamp stamp;
  if (!waitFor([&] { return stamp.open(server.name()); })) {
    std::fprintf(stderr, "period %u: the JACK server did not come up (is jackd installed?)\n",
                 period);
    return std::nullopt;
  }
  writeBundle(dir.path() / "bundle");
  quorel::host::HostOptions options;
  options.paths.bundle = dir.path() / "bundle";
  options.paths.caches = dir.path() / "cache";
  options.paths.data = dir.path() / "data";
  options.paths.config = dir.path() / "config";
  quorel::host::AppHost app(options, quorel::host::TimeMode::Realtime);
  // The app's log is not a figure; it is shown when the app does not come up.
  std::mutex log_mutex;
  std::vector<std::string> log;
  app.console().addSink([&](std::string_view line) {
    std::lock_guard lock(log_mutex);
    log.emplace_back(line);
  });
  quorel::host::BrowserHost host(app.pageChannel(), app.application().paths().webRoot(), 0,
                                 quorel::host::makeLaunchToken());
  app.attach(nullptr, &host);
  std::thread network([&] { host.run(); });
  std::optional<Figures> figures;
  {
    PageSocket page(host);
    page.call("initPlayer");
    page.call("loadSounds", {{"sound", "piano"}});
    auto& playback = app.application().state<quorel::PlaybackState>();
    if (!waitFor([&] { return !playback.soundsLoading; }) || !stamp.listenTo("quorel:out_left")) {
      std::fprintf(stderr, "period %u: the app did not reach the JACK server\n", period);
      std::lock_guard lock(log_mutex);
      for (const auto& line : log) std::fprintf(stderr, "  %s\n", line.c_str());
    } else {
      std::mt19937 random(period);
      std::uniform_real_distribution<double> phase(0.0, period / 48000.0);
      const Json chord = {{"notes", {57, 61, 64}}, {"stopAllSounds", true}};
      std::vector<double> delays;
      for (int i = 0; i < chords; ++i) {
        // The last chord's release is over: silent for 40 ms on end.
        page.call("stop");
        const int quiet = static_cast<int>(std::ceil(0.04 * 48000.0 / period));
        if (!waitFor([&] { return stamp.silentCycles() >= quiet; }, std::chrono::seconds(2))) {
          continue;
        }
        // Sent at any point of a period, as a player's touch is.
        std::this_thread::sleep_for(std::chrono::duration<double>(phase(random)));
        stamp.arm();
        jack_time_t sent = 0;
        page.call("play", chord, [&] { sent = jack_get_time(); });
        if (!waitFor([&] { return stamp.onset() != 0; }, std::chrono::seconds(2))) continue;
        const double delay =
            (static_cast<double>(stamp.onset()) - static_cast<double>(sent)) / 1000.0;
        // Heard before it was sent: a dropout made the silence before it.
        if (delay > 0 && delay < 1000) delays.push_back(delay);
      }
      if (!delays.empty()) {
        const auto& engine = playback.audioEngine;
        figures = Figures{percentile(delays, 0.5),
                          percentile(delays, 0.99),
                          engine.liveMarginSeconds() * 1000.0,
                          engine.callbackLatenessSeconds() * 1000.0,
                          delays.size(),
                          engine.discontinuities()};
      }
    }
  }
  app.detach();
  host.stop();
  network.join();
  app.settle();
  return figures;
}

std::vector<std::uint32_t> parsePeriods(const std::string& text) {
  std::vector<std::uint32_t> periods;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const int p = std::atoi(item.c_str());
    if (p >= 16 && p <= 4096) periods.push_back(static_cast<std::uint32_t>(p));
  }
  return periods;
}

}  // namespace

int main(int argc, char** argv) {
  int chords = 200;
  std::vector<std::uint32_t> periods = {64, 128, 256, 1024};
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--chords") == 0) chords = std::max(1, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--periods") == 0) periods = parsePeriods(argv[++i]);
  }
  jack_set_error_function([](const char*) {});
  jack_set_info_function([](const char*) {});
  // Nothing but the bench's own JACK server to play to.
  TempDir scratch;
  setenv("PULSE_SERVER", (scratch.path() / "no-pulse").c_str(), 1);

  double load[1] = {0};
  getloadavg(load, 1);
  std::printf(
      "QuorelPlayback.play sent -> first sample at the app's port, %d chords a period, JACK dummy "
      "driver at 48 kHz\nload average %.2f on %u cores when the bench began\n",
      chords, load[0], std::thread::hardware_concurrency());
  bool met = true;
  for (const std::uint32_t period : periods) {
    const auto figures = measure(period, chords);
    if (!figures) return 1;
    const double periodMs = period / 48.0;
    const double medianGoal = periodMs + 1.0, p99Goal = 2.0 * periodMs + 1.0;
    const bool ok = figures->medianMs <= medianGoal && figures->p99Ms <= p99Goal;
    met = met && ok;
    std::printf(
        "period %4u (%5.2f ms): median %6.2f ms (%4.2f periods)  p99 %6.2f ms   goal %5.2f / %5.2f "
        "ms: %s\n    %zu chords; at the end: live margin %.2f ms, callbacks up to %.2f ms late, "
        "%llu overruns in all\n",
        period, periodMs, figures->medianMs, figures->medianMs / periodMs, figures->p99Ms,
        medianGoal, p99Goal, ok ? "met" : "missed", figures->chords, figures->marginMs,
        figures->latenessMs, static_cast<unsigned long long>(figures->overruns));
  }
  getloadavg(load, 1);
  std::printf("load average %.2f when it ended\n", load[0]);
  return met ? 0 : 2;
}
