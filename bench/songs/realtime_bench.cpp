// The song in real time through JACK: a looping 120 BPM song with its click
// track plays for a minute on a JACK server of the benchmark's own (dummy
// driver). Prints the error of every onset recorded at a capture port against
// its ideal sample (goal: 0 samples), and the delay of each chord and bar
// animation event, as the page's transport receives it, against its beat's due
// time (goal: p99 <= 2 ms). The song keeps time by the engine's frames, so a
// beat is due when the stream clock reaches it; how far the stream moved
// against the app clock is printed too.
//
//   quorel_song_realtime_bench [SECONDS]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "app/sequencer/sequencer_state.h"
#include "jack_rig.h"
#include "midi_bytes.h"
#include "tools/audio/wav_writer.h"

namespace {

using quorel::bridge::Json;
namespace testing = quorel::testing;

constexpr double kRate = 48000.0;
constexpr double kBeat = 0.5;  // seconds, at 120 BPM
constexpr double kSongBeats = 4.0;

void writePlateau(const std::filesystem::path& path, float level, double seconds, int rootKey) {
  std::filesystem::create_directories(path.parent_path());
  quorel::audio::WavLayout layout;
  layout.sampleRate = 48000;
  layout.floatSamples = true;
  layout.rootKey = rootKey;
  const std::vector<float> samples(static_cast<std::size_t>(seconds * kRate), level);
  if (auto error = quorel::audio::writeWavFile(path, samples, layout); !error.ok()) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.error().c_str());
    std::exit(2);
  }
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

struct Arrival {
  double playing;   // where the song stood as the event arrived, beats, unfolded
  double position;  // the event's beat, unfolded
};

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::clamp(std::atoi(argv[1]), 5, 600) : 60;
  testing::TempDir scratch;
  const std::filesystem::path dir = scratch.path();
  testing::JackServer server(scratch);
  setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
  jack_set_error_function([](const char*) {});
  jack_set_info_function([](const char*) {});
  testing::Capture capture(static_cast<std::size_t>(seconds) + 5);
  if (!server.started() ||
      !testing::waitFor([&] { return server.exited() || capture.open(server.name()); }) ||
      !capture.client()) {
    std::fprintf(stderr, "the JACK server did not come up (is jackd installed?)\n");
    return 2;
  }

  // Clicks and chords as plateaus, so that every onset is one step.
  const auto samples = dir / "bundle" / "Samples";
  writePlateau(samples / "click-track" / "C4.wav", 0.5f, 0.1, 60);
  writePlateau(samples / "click-track" / "C3.wav", 0.25f, 0.1, 48);
  writePlateau(samples / "dc.wav", 0.3f, 2.0, 60);
  std::filesystem::create_directories(dir / "caches");
  std::ofstream(samples / "piano.sfz")
      << "<region> sample=dc.wav amp_veltrack=0 pitch_keytrack=0\n";
  // A chord at beat 1.5 that ends on beat 2: both its events fall on quarters.
  std::ofstream(dir / "caches" / "song.mid", std::ios::binary) << testing::MidiBytes()
                                                                      .tempo(0, 120)
                                                                      .note(1.5, 0.5, 60)
                                                                      .note(1.5, 0.5, 64)
                                                                      .endAt(kSongBeats)
                                                                      .bytes();

  std::vector<Arrival> arrivals;
  std::mutex arrivalsMutex;
  {
    testing::RealtimeApp live(dir, 0.03);
    const auto& sequencer = live.root.application().state().sequencer().songSequencer;
    live.onEvent = [&](const Json& message) {
      const double playing = sequencer.currentPosition();
      const auto& data = message.value("data", Json::object());
      if (!data.contains("position") || !data["position"].is_number()) return;
      std::lock_guard lock(arrivalsMutex);
      arrivals.push_back({playing, data["position"].get<double>()});
    };
    live.call("initPlayer");
    const auto outputs = testing::portsOf(capture.client(), "^quorel-realtime:");
    if (outputs.size() != 2 ||
        jack_connect(capture.client(), outputs[0].c_str(), "capture:in") != 0) {
      std::fprintf(stderr, "the app's engine is not a JACK client\n");
      return 2;
    }
    live.call("volume", {{"id", "click"}, {"payload", 1}});
    live.call("loadSounds", {{"sound", "piano"}});
    live.state().songSampler.setAttackDuration(0.0f);
    testing::waitFor([&] { return !live.state().soundsLoading; });
    live.call("prepare",
              {{"midiFileName", "song.mid"},
               {"timeSignature", {4, 4}},
               {"songLengthInBeats", kSongBeats},
               {"createClickTrack", true}},
              "QuorelSequencer");
    live.call("observeAnimationRequests", Json::object(), "QuorelSequencer");

    capture.record();
    testing::waitFor([&] { return capture.recorded() > 4800; });
    const auto& stream = live.state().audioEngine.streamClock();
    const double streamAheadAtStart = stream.now() - live.root.clock().now();
    live.call("play", Json::object(), "QuorelSequencer");
    const std::size_t enough = capture.recorded() + static_cast<std::size_t>(seconds * kRate);
    testing::waitFor([&] { return capture.recorded() >= enough; },
                     std::chrono::seconds(seconds + 30));
    const double streamAheadAtEnd = stream.now() - live.root.clock().now();
    live.call("stop", Json::object(), "QuorelSequencer");

    // One tempo: a beat behind is half a second late.
    std::vector<double> delays;
    {
      std::lock_guard lock(arrivalsMutex);
      for (const Arrival& a : arrivals) delays.push_back((a.playing - a.position) * kBeat * 1000.0);
    }
    // Onsets: every one falls on a half beat (12000 frames) after the first.
    const std::vector<float> heard = capture.recording();
    std::vector<std::size_t> onsets;
    for (std::size_t f = 1; f < heard.size(); ++f) {
      if (heard[f] - heard[f - 1] > 0.1f) onsets.push_back(f);
    }
    if (onsets.size() < 10 || delays.empty()) {
      std::fprintf(stderr, "too little was heard: %zu onsets, %zu events\n", onsets.size(),
                   delays.size());
      return 1;
    }
    const double step = kRate * kBeat / 2;
    std::vector<double> errors;
    for (std::size_t onset : onsets) {
      const double offset = static_cast<double>(onset - onsets.front());
      errors.push_back(std::abs(offset - step * std::round(offset / step)));
    }
    const std::size_t expected =
        static_cast<std::size_t>(seconds / (kSongBeats * kBeat)) * 5;  // 4 clicks and a chord
    std::printf("song in real time through JACK (48 kHz, 256-frame periods), %d s\n", seconds);
    std::printf("  onsets heard          %zu (about %zu expected)\n", onsets.size(), expected);
    std::printf(
        "  onset error, samples  max %.0f, mean %.3f   (goal: 0)\n",
        *std::max_element(errors.begin(), errors.end()),
        std::accumulate(errors.begin(), errors.end(), 0.0) / static_cast<double>(errors.size()));
    std::printf("  animation events      %zu\n", delays.size());
    std::printf("  event delay, ms       p50 %.3f, p99 %.3f, max %.3f   (goal: p99 <= 2)\n",
                percentile(delays, 0.5), percentile(delays, 0.99), percentile(delays, 1.0));
    std::printf("  stream against clock  %+.3f ms over the run\n",
                (streamAheadAtEnd - streamAheadAtStart) * 1000.0);
    std::printf(
        "  (the sound itself follows its due time by the engine's margin, 30 ms here, "
        "plus a period)\n");
  }
  return 0;
}
