// The app on PipeWire, the sound server of most current desktops, through its
// PulseAudio service: a PipeWire of the test's own with a null output, a
// chord recorded from the output's monitor and measured, and the stream as the
// desktop's sound settings see it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "audio_test_support.h"
#include "build_info.h"
#include "host/common/sound_identity.h"
#include "pipewire_server.h"

namespace quorel::testing {
namespace {

// The stream's properties as PipeWire holds them; null while there is none.
nlohmann::json appStream(const PipeWireServer& server) {
  const auto dump = nlohmann::json::parse(server.output("pw-dump"), nullptr, false);
  if (!dump.is_array()) return nullptr;
  for (const auto& object : dump) {
    const auto props =
        object.value("info", nlohmann::json::object()).value("props", nlohmann::json::object());
    if (props.value("media.class", "") == "Stream/Output/Audio") return props;
  }
  return nullptr;
}

// How strongly `signal` holds the frequency `hz` (Goertzel), per sample.
double strength(const std::vector<float>& signal, double hz) {
  const double w = 2.0 * M_PI * hz / kRate;
  double s1 = 0.0, s2 = 0.0;
  for (float x : signal) {
    const double s = x + 2.0 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return std::sqrt(s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2) /
         static_cast<double>(signal.size());
}

TEST(PipeWire, AChordReachesTheOutputOnAMusicStreamWithTheAppsNameAndIcon) {
  TempDir dir;
  PipeWireServer server(dir.path());
  if (!server.problem().empty()) GTEST_SKIP() << "PipeWire cannot start here: " << server.problem();
  // No JACK server answers: the app plays through PipeWire's PulseAudio service.
  setenv("JACK_DEFAULT_SERVER", ("quorel-none-" + std::to_string(getpid())).c_str(), 1);
  host::describeSoundStreams();

  PlaybackRig rig(host::makeSystemAudio({}));
  std::vector<float> sine(48000);
  for (std::size_t i = 0; i < sine.size(); ++i) {
    sine[i] =
        0.3f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / kRate));
  }
  writeWav(rig.samples() / "tone.wav", sine);
  writeText(rig.samples() / "piano.sfz",
            "<region> sample=tone.wav pitch_keycenter=57 loop_mode=loop_continuous\n");
  rig.call("initPlayer");
  ASSERT_TRUE(rig.logged("[SUCCESS] Audio engine initialized (Pulse)"));

  nlohmann::json stream;
  ASSERT_TRUE(waitFor([&] { return !(stream = appStream(server)).is_null(); }))
      << "no stream of the app's in pw-dump";
  EXPECT_EQ(stream.value("application.name", ""), "Quorel") << stream.dump(1);
  EXPECT_EQ(stream.value("media.role", ""), "Music") << stream.dump(1);
  EXPECT_EQ(stream.value("application.icon-name", ""), kAppId) << stream.dump(1);

  // What reaches the output, from its monitor.
  const auto recording = dir / "heard.wav";
  const pid_t recorder = server.spawn(
      {"pw-record", "--target", PipeWireServer::kSink, "-P", "{ stream.capture.sink = true }",
       "--rate", "48000", "--channels", "2", "--format", "f32", recording.string()},
      "pw-record.log");
  ASSERT_GT(recorder, 0);
  rig.call("loadSounds", {{"sound", "piano"}});
  rig.t.queue.advance(1.1);  // the loading window, on the app's virtual clock
  rig.call("play", {{"notes", {57, 61, 64}}, {"stopAllSounds", true}});
  // Two seconds of the monitor: the chord with room before and after it.
  const auto enough = static_cast<std::uintmax_t>(2 * 48000 * 2 * sizeof(float));
  ASSERT_TRUE(waitFor([&] {
    std::error_code ec;
    return std::filesystem::file_size(recording, ec) > enough && !ec;
  })) << "see pw-record.log";
  server.stop(recorder);

  const FloatWav heard = readFloatWav(recording);
  ASSERT_GT(heard.left.size(), 48000u);
  std::size_t onset = 0;
  while (onset < heard.left.size() && std::abs(heard.left[onset]) < 0.02f) ++onset;
  ASSERT_LT(onset + 24000, heard.left.size()) << "no chord reached the output";
  const std::vector<float> chord(heard.left.begin() + static_cast<std::ptrdiff_t>(onset) + 2400,
                                 heard.left.begin() + static_cast<std::ptrdiff_t>(onset) + 21600);
  // A, C sharp and E, each well above a frequency the chord does not hold.
  const double absent = strength(chord, 400.0);
  for (double hz : {220.0, 277.18, 329.63}) {
    EXPECT_GT(strength(chord, hz), 10.0 * absent + 0.005) << hz << " Hz";
  }
}

}  // namespace
}  // namespace quorel::testing
