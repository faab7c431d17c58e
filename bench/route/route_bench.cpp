// How soon sound returns once the sound server does: a JACK server of the
// bench's own (dummy driver) is ended under the running app, left away for a
// while, and started again; the figures are the times from the moment the
// server accepts the bench's own client again to the app's rebuild (it
// noticed; 0 when the app was at it first), to the first chord a capture
// client hears, and to the app's MIDI ports being back. Meanwhile the bench
// plays a chord every 10 ms, as a page would that keeps playing, so the
// figure is the app's own: noticing the server, rebuilding, sounding. Prints
// each round and the medians and worst against the goals (noticed within
// 0.1 s; the chord heard within 0.3 s at the median, 2 s at worst).
//
// Run it alone on the machine's JACK servers: it starts one of its own.
//
//   quorel_route_bench [--rounds N]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jack_rig.h"
#include "platform/audio/instruments/wav_writer.h"
#include "platform/core/console.h"

namespace {

using quorel::testing::Capture;
using quorel::testing::JackServer;
using quorel::testing::RealtimeApp;
using quorel::testing::SteadyTime;
using quorel::testing::TempDir;
using quorel::testing::waitFor;

constexpr double kNoticeGoalSeconds = 0.1;
constexpr double kMedianGoalSeconds = 0.3;
constexpr double kWorstGoalSeconds = 2.0;

// When each line of the app's log came, on the steady clock.
class TimedLog {
 public:
  quorel::Console::Sink sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(SteadyTime::now(), std::string(line));
    };
  }
  // The first time `line` came after `since`.
  std::optional<SteadyTime::time_point> first(const std::string& line,
                                              SteadyTime::time_point since) const {
    std::lock_guard lock(mutex_);
    for (const auto& [at, text] : lines_) {
      if (at >= since && text == line) return at;
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<SteadyTime::time_point, std::string>> lines_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double seconds(SteadyTime::duration d) {
  return std::chrono::duration<double>(d).count();
}

bool listen(Capture& capture, const std::string& client) {
  const auto outputs = quorel::testing::portsOf(capture.client(), "^" + client + ":");
  return outputs.size() == 2 &&
         jack_connect(capture.client(), outputs[0].c_str(), "capture:in") == 0;
}

void writeInstrument(const std::filesystem::path& samples) {
  std::filesystem::create_directories(samples);
  std::vector<float> sine(48000);
  for (std::size_t i = 0; i < sine.size(); ++i) {
    sine[i] =
        0.5f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / 48000.0));
  }
  quorel::audio::WavLayout layout;
  layout.floatSamples = true;
  if (auto error = quorel::audio::writeWavFile(samples / "tone.wav", sine, layout)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    std::exit(1);
  }
  std::ofstream(samples / "piano.sfz") << "<region> sample=tone.wav pitch_keycenter=57\n";
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 6;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[++i]));
  }
  jack_set_error_function([](const char*) {});
  jack_set_info_function([](const char*) {});

  TempDir dir;
  JackServer server(dir);
  Capture capture;
  setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
  // Nothing but JACK to come back to, whatever else this machine runs.
  setenv("PULSE_SERVER", (dir.path() / "no-pulse").c_str(), 1);
  if (!waitFor([&] { return capture.open(server.name()); })) {
    std::fprintf(stderr, "the JACK server did not come up (is jackd installed?)\n");
    return 1;
  }
  writeInstrument(dir.path() / "bundle" / "Samples");
  RealtimeApp live(dir.path(), quorel::audio::kLatencyMarginSeconds, true);
  TimedLog log;
  live.root.console().addSink(log.sink());
  live.call("setMidiOutput", {{"midiOutputIsOpen", true}});
  live.call("initPlayer");
  live.call("loadSounds", {{"sound", "piano"}});
  if (!waitFor([&] { return !live.state().soundsLoading; }) ||
      !listen(capture, "quorel-realtime")) {
    std::fprintf(stderr, "the app did not reach the JACK server\n");
    return 1;
  }

  const quorel::bridge::Json chord = {{"notes", {57, 61, 64}}, {"stopAllSounds", true}};
  std::vector<double> notices, recoveries, midiBacks;
  for (int round = 0; round < rounds; ++round) {
    // Away for different times, so that the server returns at different
    // points of the app's back-off.
    const double away = 0.3 + 0.7 * (round % 6);
    capture.close();
    server.stop();
    const std::string onNull = "[SUCCESS] Audio engine initialized (null output)";
    if (!waitFor([&] { return live.lines.count(onNull) == static_cast<std::size_t>(round + 1); })) {
      std::fprintf(stderr, "round %d: the app did not notice the server go\n", round);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(away));

    const auto started = SteadyTime::now();
    server.start();
    while (!capture.open(server.name())) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto back = SteadyTime::now();
    capture.reset();
    bool connected = false;
    double heard = -1.0;
    while (seconds(SteadyTime::now() - back) < 10.0) {
      if (!connected) connected = listen(capture, "quorel-realtime");
      live.call("play", chord);
      if (connected && capture.peak() > 0.05f) {
        heard = seconds(SteadyTime::now() - back);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (heard < 0) {
      std::fprintf(stderr, "round %d: no chord within 10 s of the server's return\n", round);
      return 1;
    }
    const std::string midiBack = "MIDI ports back on JACK, client \"Quorel\"";
    waitFor([&] { return log.first(midiBack, started).has_value(); }, std::chrono::seconds(5));
    // The app may be at it before the bench's own client gets in: 0 then.
    auto since = [&](const std::string& line) {
      const auto at = log.first(line, started);
      return at ? std::max(0.0, seconds(*at - back)) : 10.0;
    };
    const double notice = since("Audio Output change");
    const double midi = since(midiBack);
    std::printf(
        "away %4.1f s  noticed after %6.3f s  sound back after %6.3f s  MIDI ports back after "
        "%6.3f s\n",
        away, notice, heard, midi);
    notices.push_back(notice);
    recoveries.push_back(heard);
    midiBacks.push_back(midi);
  }
  const double worst = *std::max_element(recoveries.begin(), recoveries.end());
  std::printf("%-40s median %6.3f s  worst %6.3f s  goal %.1f s: %s\n", "server back -> noticed",
              median(notices), *std::max_element(notices.begin(), notices.end()),
              kNoticeGoalSeconds, median(notices) <= kNoticeGoalSeconds ? "met" : "missed");
  std::printf(
      "%-40s median %6.3f s  worst %6.3f s  goal %.1f s median, %.1f s worst: %s\n",
      "server back -> first audible chord", median(recoveries), worst, kMedianGoalSeconds,
      kWorstGoalSeconds,
      median(recoveries) <= kMedianGoalSeconds && worst <= kWorstGoalSeconds ? "met" : "missed");
  std::printf("%-40s median %6.3f s  worst %6.3f s\n", "server back -> MIDI ports back",
              median(midiBacks), *std::max_element(midiBacks.begin(), midiBacks.end()));
  return 0;
}
