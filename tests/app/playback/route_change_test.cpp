// What a route change does to the running app, on the virtual clock with the
// offline renderer: the chord notes stop, the graph is rebuilt and started, and
// the three stored levels are applied again.

#include "app/playback/song_activity.h"
#include "audio_test_support.h"

namespace quorel::testing {
namespace {

using bridge::Json;

constexpr const char* kRouteChange = "AVAudioSessionRouteChangeNotification";

class RouteChange : public ::testing::Test {
 protected:
  void SetUp() override {
    writeWav(rig.samples() / "dc.wav", dc(0.5f, 3.0));
    writeText(rig.samples() / "piano.sfz", "<region> sample=dc.wav amp_veltrack=0\n");
    rig.call("initPlayer");
    rig.call("loadSounds", {{"sound", "piano"}});
    rig.runUntil(rig.now() + 1.1);
    // Stored: instrument 0.8, click 0.9, master 0.45.
    rig.call("volume", {{"id", "instrument"}, {"payload", 1.2}});
    rig.call("volume", {{"id", "click"}, {"payload", 0.5}});
    rig.call("volume", {{"id", "master"}, {"payload", 0.5}});
  }

  // Levels that are not the stored ones, as if something else had set them.
  void disturbLevels() {
    PlaybackState& s = rig.state();
    s.instrumentMixer.setLevel(0.1f);
    s.clickTrackInstrument.setLevel(0.2f, rig.now());
    s.masterMixer.setLevel(1.0f);
  }

  void expectStoredLevels() {
    PlaybackState& s = rig.state();
    EXPECT_FLOAT_EQ(s.instrumentMixer.level(), 0.8f);
    EXPECT_FLOAT_EQ(s.clickTrackInstrument.level(), 0.9f);
    EXPECT_FLOAT_EQ(s.masterMixer.level(), 0.45f);
  }

  std::size_t countStartingWith(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& line : rig.t.lines.lines()) n += line.rfind(prefix, 0) == 0;
    return n;
  }

  PlaybackRig rig;
};

TEST_F(RouteChange, WhileAChordRingsItIsSilencedTheEngineRestartsAndTheStoredLevelsReturn) {
  const double t = rig.now();
  rig.call("play", {{"notes", {60, 64, 67}}, {"stopAllSounds", true}});
  rig.runUntil(t + 0.2);
  const float ringing = rig.at(t + 0.15);
  ASSERT_GT(ringing, 0.1f) << "the chord rings";
  disturbLevels();
  const std::size_t startsBefore = countStartingWith("[SUCCESS] Audio engine initialized");
  rig.t.lines.clear();

  rig.t.notifications.post(kRouteChange);
  rig.runUntil(t + 0.5);

  // The release is 0.03 s: well before t + 0.3 the chord is gone.
  EXPECT_EQ(rig.peak(t + 0.3, t + 0.5), 0.0f);
  EXPECT_EQ(rig.state().songSampler.activeVoiceCount(), 0);
  EXPECT_TRUE(rig.state().audioEngine.isRunning());
  EXPECT_EQ(countStartingWith("[SUCCESS] Audio engine initialized"), 1u);
  EXPECT_GT(startsBefore, 0u);
  expectStoredLevels();
  // In this order: the line, the stop, the rebuild.
  const auto lines = rig.t.lines.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Audio Output change");
  EXPECT_EQ(lines[1], "stopNative");
  EXPECT_EQ(rig.t.lines.count("Audio Output change"), 1u);
  EXPECT_TRUE(rig.t.lines.contains("loadClickTrackSamples"));

  // The same chord sounds through the rebuilt graph as loud as before the
  // levels were disturbed (the instrument ignores velocity).
  const double t2 = rig.now();
  rig.call("play", {{"notes", {60, 64, 67}}, {"stopAllSounds", true}});
  rig.runUntil(t2 + 0.2);
  EXPECT_NEAR(rig.at(t2 + 0.15), ringing, 1e-4f);
}

TEST_F(RouteChange, WhileASongPlaysTheSongSoundsOnThroughTheRebuiltGraph) {
  PlayingSong song;
  rig.state().setSongActivity(&song);
  const double t = rig.now();
  rig.call("play", {{"notes", {60}}, {"stopAllSounds", false}});
  rig.runUntil(t + 0.1);
  rig.t.notifications.post(kRouteChange);
  EXPECT_TRUE(rig.logged("stopNative"));
  // The restart itself starts the instruments afresh; the song's next notes,
  // sent as the sequencer sends them, sound at once.
  rig.state().songSampler.startNote(64, 100, 0, rig.now());
  rig.runUntil(t + 0.5);
  EXPECT_TRUE(rig.state().audioEngine.isRunning());
  EXPECT_EQ(rig.state().songSampler.activeVoiceCount(), 1);
  EXPECT_GT(rig.at(t + 0.45), 0.05f);
  rig.state().setSongActivity(nullptr);
}

// Before the page sets any level, the stored levels are the ones the nodes
// play at, so a rebuild that applies them again changes nothing the user hears.
TEST(RouteChangeLevels, BeforeThePageSetsAnyLevelTheClickAndTheChordsSoundAsLoudAfterwards) {
  PlaybackRig rig;
  writeWav(rig.samples() / "click-track" / "C4.wav", dc(0.5f, 0.1), 60);
  writeWav(rig.samples() / "click-track" / "C3.wav", dc(0.25f, 0.1), 48);
  writeWav(rig.samples() / "dc.wav", dc(0.5f, 3.0));
  writeText(rig.samples() / "piano.sfz", "<region> sample=dc.wav amp_veltrack=0\n");
  rig.call("initPlayer");
  rig.call("loadSounds", {{"sound", "piano"}});
  rig.runUntil(rig.now() + 1.1);

  struct Loudness {
    float click, chord;
  };
  auto listen = [&rig] {
    const double t = rig.now();
    rig.t.call("QuorelSequencer", "playClickSound", {{"isFirstBeat", true}});
    rig.runUntil(t + 0.3);
    rig.call("play", {{"notes", {60}}, {"stopAllSounds", true}});
    rig.runUntil(t + 0.5);
    rig.call("stop");
    rig.runUntil(t + 0.7);
    return Loudness{rig.peak(t, t + 0.1), rig.peak(t + 0.4, t + 0.5)};
  };
  const Loudness before = listen();
  ASSERT_GT(before.click, 0.1f);
  ASSERT_GT(before.chord, 0.1f);

  rig.t.notifications.post(kRouteChange);
  const Loudness after = listen();
  EXPECT_NEAR(after.click, before.click, 1e-4f);
  EXPECT_NEAR(after.chord, before.chord, 1e-4f);
}

class NoOutput final : public audio::OutputDriver {
 public:
  Outcome start(audio::RenderSource&, const audio::RenderFormat&) override {
    return Outcome::failed("the device is gone");
  }
  void stop() override {}
  bool isRunning() const override { return false; }
  std::string describe() const override { return "gone"; }
};

TEST(RouteChangeLevels, AreAppliedEvenWhenTheEngineFailsToStart) {
  PlaybackRig rig(std::make_unique<audio::AudioBackend>(
      std::make_unique<NoOutput>(), std::make_unique<audio::DesktopAudioSession>()));
  rig.call("initPlayer");
  rig.call("volume", {{"id", "master"}, {"payload", 0.5}});
  rig.state().masterMixer.setLevel(1.0f);
  rig.t.notifications.post(kRouteChange);
  EXPECT_EQ(rig.t.lines.count("[ERROR] Audio engine could not be initialized: the device is gone"),
            2u);
  EXPECT_FALSE(rig.state().audioEngine.isRunning());
  EXPECT_FLOAT_EQ(rig.state().masterMixer.level(), 0.45f);
  EXPECT_FLOAT_EQ(rig.state().instrumentMixer.level(), 1.0f) << "as made, never set";
}

TEST(RouteChangeLevels, BeforeInitPlayerARouteChangeIsNotHeard) {
  PlaybackRig rig;
  rig.t.notifications.post(kRouteChange);
  EXPECT_FALSE(rig.logged("Audio Output change"));
  EXPECT_FALSE(rig.state().audioEngine.isRunning());
}

}  // namespace
}  // namespace quorel::testing
