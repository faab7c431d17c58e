// Building and starting the graph, and loading instruments, through the bridge.

#include "audio_test_support.h"

namespace quorel::testing {
namespace {

using bridge::Json;

void writeClickFiles(const std::filesystem::path& samples) {
  writeWav(samples / "click-track" / "C4.wav", dc(0.5f, 0.2), 60);
  writeWav(samples / "click-track" / "C3.wav", dc(0.25f, 0.2), 48);
}

// The page may call initPlayer more than once. The session is set up on both calls, hence two log
// lines, but mixers and the route observer must not pile up: a doubled connection would mix an
// instrument in twice, and a doubled observer would rebuild the graph twice per route change.
TEST(PlaybackEngine, InitPlayerTwiceKeepsOneRegistrationAndOneConnectionEach) {
  PlaybackRig rig;
  rig.call("initPlayer");
  rig.call("initPlayer");
  EXPECT_EQ(rig.t.notifications.observerCount("AVAudioSessionRouteChangeNotification"), 1u);
  PlaybackState& s = rig.state();
  ASSERT_EQ(s.masterMixer.inputCount(), 3u);
  EXPECT_EQ(s.masterMixer.input(0), &s.instrumentMixer);
  EXPECT_EQ(s.masterMixer.input(1), &s.clickTrackInstrument);
  EXPECT_EQ(s.masterMixer.input(2), &s.onscreenPianoSampler);
  ASSERT_EQ(s.instrumentMixer.inputCount(), 1u);
  EXPECT_EQ(s.instrumentMixer.input(0), &s.songSampler);
  EXPECT_EQ(s.audioEngine.outputNode(), &s.masterMixer);
  EXPECT_TRUE(s.audioEngine.isRunning());
  EXPECT_EQ(rig.t.lines.count("Setting the audio session succeeded"), 2u);
  EXPECT_TRUE(rig.loggedStartingWith("[SUCCESS]"));
  // Started, the master level is the stored 0.9; the envelope is the fixed one.
  EXPECT_FLOAT_EQ(s.masterMixer.level(), 0.9f);
  EXPECT_FLOAT_EQ(s.songSampler.attackDuration(), 0.03f);
  EXPECT_FLOAT_EQ(s.songSampler.sustainLevel(), 1.0f);
  EXPECT_FLOAT_EQ(s.songSampler.releaseDuration(), 0.03f);
}

TEST(PlaybackEngine, RouteChangeHandlerIsRegisteredUnderThePlatformName) {
  PlaybackRig rig;
  rig.call("initPlayer");
  // Posting under that name reaches the handler, which rebuilds and restarts.
  rig.t.notifications.post("AVAudioSessionRouteChangeNotification");
  EXPECT_TRUE(rig.logged("Audio Output change"));
  EXPECT_TRUE(rig.state().audioEngine.isRunning());
}

// An output device that refuses each start and counts the attempts, so a test can tell a new try
// from a remembered failure.
class FailingDriver final : public audio::OutputDriver {
 public:
  Outcome start(audio::RenderSource&, const audio::RenderFormat&) override {
    ++attempts;
    return Outcome::failed("the device is busy");
  }
  void stop() override {}
  bool isRunning() const override { return false; }
  std::string describe() const override { return "failing"; }
  int attempts = 0;
};

// Refuses the category but accepts activation, so the logged session failure can come from the
// category alone.
class FailingSession final : public audio::AudioSession {
 public:
  Outcome setCategory(audio::SessionCategory, audio::SessionMode, audio::SessionOptions) override {
    return Outcome::failed("category refused");
  }
  Outcome setActive(bool) override { return Outcome::done(); }
};

TEST(PlaybackEngine, EngineThatFailsToStartIsLoggedAndKeepsTheMasterLevel) {
  auto driver = std::make_unique<FailingDriver>();
  // Taken before the pointer is moved into the backend. The move hands over ownership but leaves
  // the object where it is, so the reference stays good as long as the rig's backend holds the
  // driver.
  FailingDriver& failing = *driver;
  PlaybackRig rig(
      std::make_unique<audio::AudioBackend>(std::move(driver), std::make_unique<FailingSession>()));
  auto call = rig.call("initPlayer");
  EXPECT_FALSE(call.message().contains("result"));
  EXPECT_TRUE(rig.logged("[ERROR] Audio engine could not be initialized: the device is busy"));
  EXPECT_FALSE(rig.loggedStartingWith("[SUCCESS]"));
  EXPECT_TRUE(rig.logged("Setting the audio session failed: category refused"));
  // The level is still 1.0, not the stored 0.9, because that is applied after a successful start.
  // The refused category did not end the call early either: the driver was still asked to start.
  EXPECT_FLOAT_EQ(rig.state().masterMixer.level(), 1.0f);
  EXPECT_FALSE(rig.state().audioEngine.isRunning());
  // The graph is built all the same, and the next initPlayer tries again.
  EXPECT_EQ(rig.state().masterMixer.inputCount(), 3u);
  rig.call("initPlayer");
  EXPECT_EQ(failing.attempts, 2);
  // A failed start is told in the log and not to the page, which gets neither a result nor an
  // event.
  EXPECT_TRUE(rig.t.events.empty());
}

TEST(PlaybackEngine, ClickFilesLoadWithTheirRootKeys) {
  PlaybackRig rig;
  writeClickFiles(rig.samples());
  rig.call("initPlayer");
  EXPECT_TRUE(rig.logged("loadClickTrackSamples"));
  EXPECT_TRUE(rig.logged("Click-Track Files Loaded"));
  EXPECT_EQ(rig.state().clickTrackInstrument.zoneRootKeys(), (std::vector<int>{60, 48}));

  // Note 60 sounds C4 (0.5), note 48 sounds C3 (0.25), each unshifted.
  rig.call("volume", {{"id", "click"}, {"payload", 1}});
  // The click sounds by two routes, a direct startNote and a MIDI note-on further down, and both
  // must pick the zone by root key.
  rig.state().clickTrackInstrument.startNote(60, 127, 0, rig.now());
  rig.runUntil(0.25);
  rig.state().clickTrackInstrument.midiInput().receiveMidi(0x90, 48, 127, rig.now());
  rig.runUntil(0.6);
  // Sample level times the master's 0.9, with the click level at 1: 0.45 for C4 and 0.225 for C3.
  // Each file lasts 0.2 s, so C4 is over before C3 starts at 0.25, and by 0.55 both have ended and
  // the output is exactly zero.
  EXPECT_NEAR(rig.at(0.05), 0.5f * 0.9f, 1e-4);
  EXPECT_NEAR(rig.at(0.3), 0.25f * 0.9f, 1e-4);
  EXPECT_EQ(rig.at(0.55), 0.0f);
}

TEST(PlaybackEngine, ClickFilesThatFailToLoadLeaveTheEarlierSamples) {
  PlaybackRig rig;
  rig.call("initPlayer");
  EXPECT_TRUE(rig.logged("Click-Track Files Didn't Load"));
  EXPECT_FALSE(rig.logged("Click-Track Files Loaded"));
  EXPECT_EQ(rig.state().clickTrackInstrument.zoneCount(), 0u);

  writeClickFiles(rig.samples());
  rig.call("initPlayer");
  EXPECT_TRUE(rig.logged("Click-Track Files Loaded"));

  // A damaged C3 file: the load stops there and the click keeps its samples.
  rig.t.lines.clear();
  writeText(rig.samples() / "click-track" / "C3.wav", "RIFF, but not really");
  rig.call("initPlayer");
  EXPECT_TRUE(rig.logged("Click-Track Files Didn't Load"));
  bool named = false;
  for (const auto& line : rig.t.lines.lines()) named |= line.find("C3.wav") != std::string::npos;
  EXPECT_TRUE(named) << "the log says which file failed";
  // The C4 file could still be read, but the new set is not taken in part: both earlier zones
  // remain, in their order.
  EXPECT_EQ(rig.state().clickTrackInstrument.zoneRootKeys(), (std::vector<int>{60, 48}));
  EXPECT_TRUE(rig.state().audioEngine.isRunning());
}

TEST(PlaybackEngine, LoadSoundsSetsTheStaggerByNameAndOpensTheLoadingWindow) {
  PlaybackRig rig;
  writeWav(rig.samples() / "dc.wav", dc(0.5f, 0.5));
  // Three instruments share one sample and have one region each, so the names are all that differs
  // and the stagger flag can depend on nothing else.
  for (const char* name : {"piano", "guitar-acoustic", "e-bass"}) {
    writeText(rig.samples() / (std::string(name) + ".sfz"), "<region> sample=dc.wav\n");
  }
  rig.call("initPlayer");
  struct Case {
    const char* sound;
    bool stagger;
  };
  // Piano comes after each of the stringed sounds, which shows that the flag is switched off again
  // and not just on.
  for (const Case& c : {Case{"guitar-acoustic", true}, Case{"piano", false}, Case{"e-bass", true},
                        Case{"piano", false}}) {
    rig.call("loadSounds", {{"sound", c.sound}});
    EXPECT_EQ(rig.state().staggerChordNotes.load(), c.stagger) << c.sound;
    EXPECT_EQ(rig.state().currentSoundName(), c.sound);
    EXPECT_EQ(rig.state().songSampler.regionCount(), 1u);
    EXPECT_TRUE(rig.state().soundsLoading);
    rig.runUntil(rig.now() + 2.0);
    EXPECT_FALSE(rig.state().soundsLoading);
  }
  EXPECT_EQ(rig.t.lines.count("set sounds loading to false"), 4u);
  EXPECT_EQ(rig.t.lines.count("loadSoundsNative"), 4u);
}

// The windows start at 0 and 0.6 and their ends run at 1.0 and 1.6. The loading flag is one shared
// boolean, not a count, so the first end clears it while the second window is still open; the
// second end still runs and logs its line.
TEST(PlaybackEngine, OverlappingLoadingWindowsEachEndASecondAfterTheirStart) {
  PlaybackRig rig;
  rig.call("initPlayer");
  rig.call("loadSounds", {{"sound", "piano"}});
  rig.runUntil(0.6);
  rig.call("loadSounds", {{"sound", "piano"}});
  rig.runUntil(1.05);
  EXPECT_FALSE(rig.state().soundsLoading) << "the first window's end closes the second";
  rig.runUntil(1.7);
  EXPECT_EQ(rig.t.lines.count("set sounds loading to false"), 2u);
}

TEST(PlaybackEngine, BadSoundNamesLoadNothingAndMissingFilesKeepTheInstrument) {
  PlaybackRig rig;
  writeWav(rig.samples() / "dc.wav", dc(0.5f, 0.5));
  writeText(rig.samples() / "piano.sfz",
            "<region> sample=dc.wav lokey=0 hikey=63\n"
            "<region> sample=dc.wav lokey=64 hikey=127\n");
  // A real file one level above the samples folder, where "../outside" would lead. Without it,
  // that name would load nothing anyway and the refusal would prove little. Its single region
  // would also show up against the piano's two.
  writeText(rig.t.dir / "bundle" / "outside.sfz", "<region> sample=Samples/dc.wav\n");
  rig.call("initPlayer");
  rig.call("loadSounds", {{"sound", "piano"}});
  ASSERT_EQ(rig.state().songSampler.regionCount(), 2u);
  // Lets the piano's loading window end, so that a true soundsLoading in the loop below could come
  // from nothing but the bad name.
  rig.runUntil(2.0);

  for (const char* bad : {"../outside", "", "a/b", ".."}) {
    rig.t.lines.clear();
    rig.call("loadSounds", {{"sound", bad}});
    EXPECT_TRUE(
        rig.logged(std::string("loadSounds: \"") + bad + "\" is not a sound name; nothing loaded"))
        << bad;
    EXPECT_FALSE(rig.logged("loadSoundsNative")) << bad;
    EXPECT_FALSE(rig.state().soundsLoading) << bad;
  }
  // A number and a missing option are no sound names either: the name and the regions stay the
  // piano's.
  rig.call("loadSounds", {{"sound", 42}});
  rig.call("loadSounds");
  EXPECT_EQ(rig.state().currentSoundName(), "piano");
  EXPECT_EQ(rig.state().songSampler.regionCount(), 2u);

  rig.t.lines.clear();
  rig.call("loadSounds", {{"sound", "harp"}});
  bool named = false;
  for (const auto& line : rig.t.lines.lines()) named |= line.find("harp.sfz") != std::string::npos;
  EXPECT_TRUE(named) << "the log says which file is missing";
  EXPECT_EQ(rig.state().songSampler.regionCount(), 2u);
  // A well-formed name is taken over before its file is read. After a missing file the current
  // name is therefore "harp" while the regions that sound are still the piano's.
  EXPECT_EQ(rig.state().currentSoundName(), "harp");
}

TEST(PlaybackEngine, OnscreenPianoLoadsOnceWithTheLongRelease) {
  PlaybackRig rig;
  writeWav(rig.samples() / "dc.wav", dc(0.5f, 0.5));
  writeText(rig.samples() / "piano.sfz", "<region> sample=dc.wav\n");
  rig.call("initPlayer");
  rig.call("loadOnscreenKeyboardSamples");
  EXPECT_EQ(rig.state().onscreenPianoSampler.regionCount(), 1u);
  EXPECT_FLOAT_EQ(rig.state().onscreenPianoSampler.releaseDuration(), 2.0f);
  // The file now holds two regions, so a second load would be seen as a count of 2.
  writeText(rig.samples() / "piano.sfz",
            "<region> sample=dc.wav key=60\n<region> sample=dc.wav key=61\n");
  rig.call("loadOnscreenKeyboardSamples");
  EXPECT_EQ(rig.state().onscreenPianoSampler.regionCount(), 1u) << "loaded at most once";
}

// Callers cannot count on killPlayer to release anything: the engine runs on and the route
// observer stays registered.
TEST(PlaybackEngine, KillPlayerOnlyLogs) {
  PlaybackRig rig;
  rig.call("initPlayer");
  rig.call("killPlayer");
  EXPECT_TRUE(rig.logged("KillPlayer HAS NO IMPLEMENTATION!"));
  EXPECT_TRUE(rig.state().audioEngine.isRunning());
  EXPECT_EQ(rig.t.notifications.observerCount("AVAudioSessionRouteChangeNotification"), 1u);
}

// Called before initPlayer and with no options, so each method has to cope with defaults alone and
// an engine that has not been started.
TEST(PlaybackEngine, TheMidiMethodsAnswerWithoutOptionsAndWithoutAnError) {
  PlaybackRig rig;
  for (const char* method : {"setMidiOutput", "setMidiChannel", "setMidiVelocity",
                             "endAllMIDINotes", "observeMidiInput"}) {
    auto c = rig.t.call("QuorelPlayback", method);
    EXPECT_TRUE(c.answered()) << method;
    EXPECT_FALSE(c.hasError()) << method;
  }
}

}  // namespace
}  // namespace quorel::testing
