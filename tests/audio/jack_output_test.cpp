// The real output path: a JACK server of the test's own (dummy driver, no sound
// card), the app's engine as a JACK client, and a capture client that listens
// to what the app plays.

#include "app/plugin_registry.h"
#include "audio_test_support.h"
#include "jack_fixture.h"
#include "jack_rig.h"
#include "midi_bytes.h"
#include "platform/core/executor.h"

namespace quorel::testing {
namespace {

using JackOutput = JackServerTest<Capture>;

TEST_F(JackOutput, AfterInitPlayerTheEngineIsAJackClientAndAChordReachesACapturePort) {
  std::vector<std::string> lines;
  {
    PlaybackRig rig(audio::AudioBackend::makeSystem(
        [&lines](std::string_view line) { lines.emplace_back(line); }, "quorel-test"));
    std::vector<float> sine(48000);
    for (std::size_t i = 0; i < sine.size(); ++i) {
      sine[i] = 0.5f *
                static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / 48000.0));
    }
    writeWav(rig.samples() / "tone.wav", sine);
    writeText(rig.samples() / "piano.sfz", "<region> sample=tone.wav pitch_keycenter=57\n");

    rig.call("initPlayer");
    EXPECT_TRUE(rig.logged("[SUCCESS] Audio engine initialized (Jack)"));
    EXPECT_TRUE(lines.empty()) << "no fallback to the null output: " << lines.front();
    const auto outputs = portsOf(capture.client(), "^quorel-test:");
    ASSERT_EQ(outputs.size(), 2u) << "the engine is a JACK client with a stereo output";
    ASSERT_EQ(jack_connect(capture.client(), outputs[0].c_str(), "capture:in"), 0);

    rig.call("loadSounds", {{"sound", "piano"}});
    rig.t.queue.advance(1.1);  // the loading window, on the app's virtual clock
    EXPECT_EQ(capture.peak(), 0.0f) << "silence before the chord";
    rig.call("play", {{"notes", {57, 61, 64}}, {"stopAllSounds", true}});
    EXPECT_TRUE(waitFor([&] { return capture.peak() > 0.05f; }))
        << "peak heard: " << capture.peak();
  }
}

TEST_F(JackOutput, AStrummedChordInRealTimeHasItsOnsets1200SamplesApartAsOffline) {
  // The margin covers the main-queue timer running late on a shared, possibly
  // sanitized test machine; it delays every note alike and never spreads them.
  RealtimeApp live(dir.path(), 0.1);
  writeWav(dir / "bundle" / "Samples" / "dc.wav", dc(0.3f, 2.0));
  writeText(dir / "bundle" / "Samples" / "guitar-acoustic.sfz",
            "<region> sample=dc.wav amp_veltrack=0 pitch_keytrack=0\n");
  live.call("initPlayer");
  ASSERT_TRUE(live.lines.contains("[SUCCESS] Audio engine initialized (Jack)"));
  const auto outputs = portsOf(capture.client(), "^quorel-realtime:");
  ASSERT_EQ(outputs.size(), 2u);
  ASSERT_EQ(jack_connect(capture.client(), outputs[0].c_str(), "capture:in"), 0);
  live.call("loadSounds", {{"sound", "guitar-acoustic"}});
  ASSERT_TRUE(live.state().staggerChordNotes);
  // Each onset a step, found to the sample.
  live.state().songSampler.setAttackDuration(0.0f);
  ASSERT_TRUE(waitFor([&] { return !live.state().soundsLoading; }));

  capture.record();
  ASSERT_TRUE(waitFor([&] { return capture.recorded() > 4800; }));
  const int xrunsBefore = capture.xruns();
  live.call("play", {{"notes", {60, 64, 67}}, {"stopAllSounds", false}});
  const std::size_t enough = capture.recorded() + 48000 / 2;
  ASSERT_TRUE(waitFor([&] { return capture.recorded() > enough; }));
  if (capture.xruns() != xrunsBefore) {
    GTEST_SKIP() << "the server missed " << capture.xruns() - xrunsBefore
                 << " periods while the strum was recorded: its gaps read as onsets";
  }

  const std::vector<float> heard = capture.recording();
  std::vector<std::size_t> onsets;
  for (std::size_t f = 1; f < heard.size(); ++f) {
    if (heard[f] - heard[f - 1] > 0.1f) onsets.push_back(f);
  }
  ASSERT_EQ(onsets.size(), 3u);
  EXPECT_NEAR(static_cast<double>(onsets[1] - onsets[0]), 1200.0, 2.0);
  EXPECT_NEAR(static_cast<double>(onsets[2] - onsets[0]), 2400.0, 2.0);
}

// A song with its click track through the sequencer in real time: the clicks a
// beat apart and the song's strummed chord between them, on the samples the
// offline render puts them on.
TEST_F(JackOutput, ASongsClicksAndStrumInRealTimeAreSpacedAsOffline) {
  RealtimeApp live(dir.path(), 0.1);
  const auto samples = dir / "bundle" / "Samples";
  writeWav(samples / "click-track" / "C4.wav", dc(0.5f, 0.1), 60);
  writeWav(samples / "click-track" / "C3.wav", dc(0.25f, 0.1), 48);
  writeWav(samples / "dc.wav", dc(0.3f, 2.0));
  writeText(samples / "guitar-acoustic.sfz",
            "<region> sample=dc.wav amp_veltrack=0 pitch_keytrack=0\n");
  std::filesystem::create_directories(dir / "caches");
  // 120 BPM: a beat is 24000 frames; the chord at beat 1.5 is strummed 1200 apart.
  std::ofstream(dir / "caches" / "song.mid", std::ios::binary) << MidiBytes()
                                                                      .tempo(0, 120)
                                                                      .note(1.5, 0.1, 60)
                                                                      .note(1.5, 0.1, 64)
                                                                      .note(1.5, 0.1, 67)
                                                                      .endAt(4)
                                                                      .bytes();
  live.call("initPlayer");
  ASSERT_TRUE(live.lines.contains("[SUCCESS] Audio engine initialized (Jack)"));
  const auto outputs = portsOf(capture.client(), "^quorel-realtime:");
  ASSERT_EQ(outputs.size(), 2u);
  ASSERT_EQ(jack_connect(capture.client(), outputs[0].c_str(), "capture:in"), 0);
  live.call("volume", {{"id", "click"}, {"payload", 1}});
  live.call("loadSounds", {{"sound", "guitar-acoustic"}});
  live.state().songSampler.setAttackDuration(0.0f);
  ASSERT_TRUE(waitFor([&] { return !live.state().soundsLoading; }));
  live.call("prepare",
            {{"midiFileName", "song.mid"},
             {"timeSignature", {4, 4}},
             {"songLengthInBeats", 4},
             {"createClickTrack", true}},
            "QuorelSequencer");
  ASSERT_TRUE(live.lines.contains("createSequencerClickTrack"));

  capture.record();
  ASSERT_TRUE(waitFor([&] { return capture.recorded() > 4800; }));
  const int xrunsBefore = capture.xruns();
  live.call("play", bridge::Json::object(), "QuorelSequencer");
  const std::size_t enough = capture.recorded() + 48000 * 3 / 2;
  ASSERT_TRUE(waitFor([&] { return capture.recorded() > enough; }));
  live.call("stop", bridge::Json::object(), "QuorelSequencer");
  if (capture.xruns() != xrunsBefore) {
    GTEST_SKIP() << "the server missed " << capture.xruns() - xrunsBefore
                 << " periods while the song was recorded: its gaps read as onsets";
  }

  const std::vector<float> heard = capture.recording();
  std::vector<std::size_t> onsets;
  for (std::size_t f = 1; f < heard.size(); ++f) {
    if (heard[f] - heard[f - 1] > 0.1f) onsets.push_back(f);
  }
  // Clicks on beats 0 and 1, the strum at 1.5, the click on beat 2.
  ASSERT_GE(onsets.size(), 6u);
  const double first = static_cast<double>(onsets[0]);
  const double expected[] = {0, 24000, 36000, 37200, 38400, 48000};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_NEAR(static_cast<double>(onsets[i]) - first, expected[i], 2.0) << "onset " << i;
  }
}

}  // namespace
}  // namespace quorel::testing
