// Chords, keyboard notes, stopping and levels, measured in the rendered output.

#include <set>

#include "app/playback/chord_feel.h"
#include "app/playback/quorel_playback.h"
#include "audio_test_support.h"

namespace quorel::testing {
namespace {

using bridge::Json;

// A rig with the velocity-scale instrument as "piano" (and, when asked, the
// same as "guitar-acoustic"), the engine started and the loading window over.
class Notes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sample is a constant level, so transposing it changes nothing and a held note is a flat
    // line whose height can be read at a single frame.
    writeWav(rig.samples() / "dc.wav", dc(0.5f, 3.0));
    writeText(rig.samples() / "piano.sfz", velocityScaleSfz("dc.wav"));
    writeText(rig.samples() / "guitar-acoustic.sfz", velocityScaleSfz("dc.wav"));
    rig.call("initPlayer");
  }

  void loadSound(const std::string& sound) {
    rig.call("loadSounds", {{"sound", sound}});
    // Chords requested inside the loading window are ignored, so the clock has to move past it
    // before a test plays anything.
    rig.runUntil(rig.now() + 1.0);
  }

  // The plateau of one note of velocity 127 on the song sampler, through the
  // mixers as they stand: the yardstick for reading velocities off levels.
  float fullVelocityLevel() {
    const double t = rig.now();
    // Starting the note on the sampler itself bypasses the velocity draw made by play. The reading
    // at 0.08 s comes after the attack, and running on to t + 0.2 lets the 0.03 s release end, so
    // nothing of this note leaks into the next measurement. A sound must be loaded first, and the
    // result holds only for the mixer levels in force at the time.
    rig.state().songSampler.startNote(60, 127, 0, t);
    rig.runUntil(t + 0.1);
    const float level = rig.at(t + 0.08);
    rig.state().songSampler.stopNote(60, 0, rig.now());
    rig.runUntil(t + 0.2);
    return level;
  }

  PlaybackRig rig;
};

TEST_F(Notes, ChordVelocitiesAreHumanisedBetween77And93) {
  loadSound("piano");
  const float full = fullVelocityLevel();
  ASSERT_GT(full, 0.1f);
  std::set<int> seen;
  for (int i = 0; i < 40; ++i) {
    const double t = rig.now();
    // The note of the previous round is released here, and its 0.03 s release is over before the
    // reading at t + 0.08, which therefore sees one note only.
    rig.call("play", {{"notes", {60}}, {"stopAllSounds", true}});
    rig.runUntil(t + 0.1);
    const double velocity = 127.0 * rig.at(t + 0.08) / full;
    const int rounded = static_cast<int>(std::lround(velocity));
    // Level is proportional to velocity with this instrument, so the quotient must come out almost
    // whole. Without this check the rounding could hide a wrong level.
    EXPECT_NEAR(velocity, rounded, 0.05) << "a whole velocity";
    EXPECT_GE(rounded, 77);
    EXPECT_LE(rounded, 93);
    seen.insert(rounded);
  }
  // A fixed velocity would leave one value in the set. Forty draws from the 17 possible ones give
  // far more than five in practice, so the bound does not fail by chance.
  EXPECT_GE(seen.size(), 5u) << "drawn anew for every note";

  // Three notes at once: three onsets on one frame, three velocities in range.
  rig.call("stop");
  // The last note has to be silent before t, or it would add to the sum and be found as the onset
  // below.
  rig.runUntil(rig.now() + 0.1);
  const double t = rig.now();
  rig.call("play", {{"notes", {60, 64, 67}}, {"stopAllSounds", false}});
  rig.runUntil(t + 0.1);
  const double sum = 127.0 * rig.at(t + 0.08) / full;
  // Levels of simultaneous notes add up, so three velocities of 77 to 93 give a sum between 231
  // and 279. The half step of slack covers rounding in the samples.
  EXPECT_GE(sum, 3 * 77 - 0.5);
  EXPECT_LE(sum, 3 * 93 + 0.5);
  EXPECT_EQ(rig.firstAbove(t, 0.0f), rig.out().frameAt(t));
}

TEST_F(Notes, StrummedChordStartsItsNotes25MsApartToTheSample) {
  loadSound("guitar-acoustic");
  // The stagger depends on the loaded sound: the piano chord in the test above starts on a single
  // frame, while the guitar sets this flag.
  ASSERT_TRUE(rig.state().staggerChordNotes);
  // Without the attack ramp each onset is a step, found exactly.
  rig.state().songSampler.setAttackDuration(0.0f);
  const double t = 1.234;
  rig.runUntil(t);
  rig.call("play", {{"notes", {60, 64, 67}}, {"stopAllSounds", false}});
  rig.runUntil(t + 0.2);
  const auto& left = rig.out().left();
  const std::uint64_t start = rig.out().frameAt(t);
  std::vector<std::uint64_t> onsets;
  for (std::uint64_t f = start; f < start + 9600 && f < left.size(); ++f) {
    const float before = f > 0 ? left[f - 1] : 0.0f;
    // Within a held constant sample neighbouring frames are equal, so only a starting note can
    // rise by more than 0.05 from one frame to the next. At 48000 frames a second, 25 ms are 1200
    // frames, which puts the three steps at 0, 1200 and 2400.
    if (left[f] - before > 0.05f) onsets.push_back(f - start);
  }
  EXPECT_EQ(onsets, (std::vector<std::uint64_t>{0, 1200, 2400}));
  EXPECT_EQ(rig.peak(t - 0.1, t), 0.0f);
}

TEST_F(Notes, StrummedNotesLandOnTheirSamplesWhenTheirTasksRunInsideABlock) {
  loadSound("guitar-acoustic");
  rig.state().songSampler.setAttackDuration(0.0f);
  // With blocks of 1024 frames, frame 59232 lies 864 frames into the 58th block (57 * 1024 =
  // 58368). Notes that were rounded to block edges would miss the expected frames.
  rig.renderWholeBlocks(1024);
  const double t = 1.234;  // frame 59232, inside a block
  rig.runUntil(t);
  rig.call("play", {{"notes", {60, 64, 67}}, {"stopAllSounds", false}});
  rig.runUntil(t + 0.2);
  const auto& left = rig.out().left();
  const std::uint64_t start = rig.out().frameAt(t);
  std::vector<std::uint64_t> onsets;
  // The search begins one block early so that a note pulled forward to the start of its block is
  // found too. Its unsigned difference from start would wrap to a huge number and fail the
  // comparison.
  for (std::uint64_t f = start - 1024; f < start + 9600 && f < left.size(); ++f) {
    if (left[f] - left[f - 1] > 0.05f) onsets.push_back(f - start);
  }
  EXPECT_EQ(onsets, (std::vector<std::uint64_t>{0, 1200, 2400}));
}

TEST_F(Notes, StrummedNotesStillStartAfterAStop) {
  loadSound("guitar-acoustic");
  const double t = rig.now();
  rig.call("play", {{"notes", {60, 64, 67}}, {"stopAllSounds", false}});
  // The stop falls between the first note at 0 ms and the second at 25 ms, while two notes of the
  // strum are still to come.
  rig.runUntil(t + 0.01);
  rig.call("stop");
  rig.runUntil(t + 0.2);
  // The first note has finished its release by about 0.04 s, so sound after 0.1 s can only come
  // from the two notes that started after the stop.
  EXPECT_GT(rig.peak(t + 0.1, t + 0.2), 0.1f);
}

TEST_F(Notes, AChordBeforeAnySoundIsLoadedSaysWhatIsMissing) {
  rig.call("play", {{"notes", {60}}, {"stopAllSounds", true}});
  EXPECT_TRUE(rig.logged("play: no sound is loaded; call loadSounds first"));
}

TEST_F(Notes, NoChordWithinTheLoadingWindowAndOneAfterIt) {
  rig.call("loadSounds", {{"sound", "piano"}});
  // Half a second after loadSounds the window is still open; at 1.1 s it has closed.
  rig.runUntil(0.5);
  rig.call("play", {{"notes", {60, 64, 67}}, {"stopAllSounds", true}});
  rig.runUntil(1.1);
  EXPECT_EQ(rig.peak(0.0, 1.1), 0.0f);
  EXPECT_TRUE(rig.logged("play: \"piano\" is still loading; chords are ignored until it is ready"));
  rig.call("play", {{"notes", {60, 64, 67}}, {"stopAllSounds", true}});
  rig.runUntil(1.3);
  EXPECT_GT(rig.peak(1.1, 1.3), 0.3f);
  // The first sound belongs to the second request, on its own frame. The ignored chord was not
  // queued for the moment the window closed.
  EXPECT_EQ(rig.firstAbove(1.0, 0.0f), rig.out().frameAt(1.1));
}

TEST_F(Notes, AChordRequestedWhileTheEngineStandsStillNeverSoundsLater) {
  loadSound("piano");
  rig.state().audioEngine.pause();
  const double t = rig.now();
  rig.call("play", {{"notes", {60, 64, 67}}, {"stopAllSounds", true}});
  // The virtual clock runs on while the engine is paused, so the request is half a second old when
  // the engine starts again.
  rig.runUntil(t + 0.5);
  ASSERT_TRUE(rig.state().audioEngine.start().ok());
  rig.runUntil(t + 1.0);
  // The range reaches half a second past the restart, which is where a chord kept back by the
  // paused engine would show up.
  EXPECT_EQ(rig.peak(t, t + 1.0), 0.0f);
  // What is asked for once it runs sounds at once.
  rig.call("play", {{"notes", {60}}, {"stopAllSounds", true}});
  rig.runUntil(t + 1.2);
  EXPECT_EQ(rig.firstAbove(t + 1.0, 0.0f), rig.out().frameAt(t + 1.0));
}

TEST_F(Notes, StopFadeReleasesOverSevenTenthsThenTheShortReleaseReturns) {
  loadSound("piano");
  rig.call("play", {{"notes", {60}}, {"stopAllSounds", true}});
  const double t = rig.now() + 0.5;
  rig.runUntil(t);
  const float sustained = rig.at(t - 0.01);
  ASSERT_GT(sustained, 0.1f);
  rig.call("stopFade");
  EXPECT_FLOAT_EQ(rig.state().songSampler.releaseDuration(), 0.7f);
  rig.runUntil(t + 0.69);
  // The longer release must stay set until the fade is over; this looks just before the 0.7 s end,
  // and the next check looks after it.
  EXPECT_FLOAT_EQ(rig.state().songSampler.releaseDuration(), 0.7f);
  rig.runUntil(t + 1.0);
  EXPECT_FLOAT_EQ(rig.state().songSampler.releaseDuration(), 0.03f);
  // Still sounding well past the short release, gone once the 0.7 s are over.
  EXPECT_GT(rig.at(t + 0.35), 0.05f * sustained);
  EXPECT_GT(rig.at(t + 0.6), 0.0f);
  EXPECT_LT(rig.peak(t + 0.71, t + 1.0), 0.001f * sustained);
  // Falling throughout: no steps up.
  EXPECT_LT(rig.at(t + 0.5), rig.at(t + 0.2));

  // Afterwards a stop releases over 0.03 s again.
  const double u = rig.now();
  rig.call("play", {{"notes", {60}}, {"stopAllSounds", true}});
  rig.runUntil(u + 0.2);
  rig.call("stop");
  rig.runUntil(u + 0.3);
  EXPECT_GT(rig.at(u + 0.19), 0.1f);
  // The stop comes at u + 0.2 and the release ends at u + 0.23, so the range starts 5 ms after
  // that.
  EXPECT_LT(rig.peak(u + 0.235, u + 0.3), 0.001f * sustained);
  EXPECT_TRUE(rig.logged("stopFade"));
}

TEST_F(Notes, ASecondStopFadeDoesNotExtendTheWindow) {
  loadSound("piano");
  const double t = rig.now();
  rig.call("stopFade");
  rig.runUntil(t + 0.4);
  // If this call restarted the window, the short release would return at t + 1.1 instead of t +
  // 0.7, and the check at t + 0.71 would still read 0.7.
  rig.call("stopFade");
  rig.runUntil(t + 0.71);
  EXPECT_FLOAT_EQ(rig.state().songSampler.releaseDuration(), 0.03f);
  // This is past t + 1.1, where a timer belonging to the second call would have fired.
  rig.runUntil(t + 1.2);
  EXPECT_FLOAT_EQ(rig.state().songSampler.releaseDuration(), 0.03f);
}

TEST_F(Notes, ARebuildKeepsTheLoadedSoundAndAppliesTheStoredMasterLevel) {
  loadSound("piano");
  const std::size_t regions = rig.state().songSampler.regionCount();
  rig.call("volume", {{"id", "master"}, {"payload", 0.5}});
  // The mixer is moved away from the stored level on purpose. A rebuild that left it alone would
  // keep 1.0 instead of the stored 0.5 * 0.9 = 0.45.
  rig.state().masterMixer.setLevel(1.0f);
  rig.call("initPlayer");
  EXPECT_EQ(rig.state().songSampler.regionCount(), regions);
  EXPECT_FLOAT_EQ(rig.state().masterMixer.level(), 0.45f);
  const double t = rig.now();
  rig.call("play", {{"notes", {60}}, {"stopAllSounds", true}});
  rig.runUntil(t + 0.1);
  EXPECT_GT(rig.at(t + 0.08), 0.1f);
}

TEST_F(Notes, StopsLeaveTheNotesAloneWhileASongPlaysButASoundChangeSilencesThem) {
  loadSound("piano");
  PlayingSong song;
  // While a song activity is set, stop, stopFade and the stopAllSounds option of play no longer
  // touch the sounding notes.
  rig.state().setSongActivity(&song);
  const double t = rig.now();
  rig.call("play", {{"notes", {60}}, {"stopAllSounds", false}});
  rig.call("stopFade");
  rig.call("stop");
  rig.call("play", {{"notes", {64}}, {"stopAllSounds", true}});
  rig.runUntil(t + 0.5);
  // stopFade does not even lengthen the release here, which would otherwise also change how the
  // song's own notes end.
  EXPECT_FLOAT_EQ(rig.state().songSampler.releaseDuration(), 0.03f);
  // The two voices are 60 and 64: the second play asked for silence first and still left 60
  // sounding.
  EXPECT_EQ(rig.state().songSampler.activeVoiceCount(), 2);
  EXPECT_GT(rig.at(t + 0.45), 0.3f);

  // A sound change silences them all the same.
  rig.call("loadSounds", {{"sound", "piano"}});
  rig.runUntil(t + 0.6);
  EXPECT_EQ(rig.peak(t + 0.55, t + 0.6), 0.0f);
  // The song is a local object and the rig outlives it, so the pointer is taken back before the
  // test returns.
  rig.state().setSongActivity(nullptr);
}

TEST_F(Notes, VolumeMapsAndStoresTheThreeLevels) {
  struct Case {
    const char* id;
    double payload;
    double expected;
  };
  // Instrument payloads are divided by 1.5, so 1.2 gives 0.8. Master payloads are multiplied by
  // 0.9. A click payload above zero maps to 0.8 + 0.2 * payload, so 0.25 gives 0.85, while zero is
  // silence and not 0.8.
  const Case cases[] = {
      {"instrument", 1.2, 0.8}, {"instrument", 0.0, 0.0}, {"instrument", 1.5, 1.0},
      {"click", 0.0, 0.0},      {"click", 0.5, 0.9},      {"click", 1.0, 1.0},
      {"click", 0.25, 0.85},    {"master", 1.0, 0.9},     {"master", 0.5, 0.45},
  };
  PlaybackState& s = rig.state();
  for (const Case& c : cases) {
    rig.call("volume", {{"id", c.id}, {"payload", c.payload}});
    const std::string id = c.id;
    const double stored = id == "instrument" ? s.instrumentVolume.load()
                          : id == "click"    ? s.clickVolume.load()
                                             : s.masterVolume.load();
    const float applied = id == "instrument" ? s.instrumentMixer.level()
                          : id == "click"    ? s.clickTrackInstrument.level()
                                             : s.masterMixer.level();
    EXPECT_NEAR(stored, c.expected, 1e-12) << c.id << " " << c.payload;
    EXPECT_FLOAT_EQ(applied, static_cast<float>(c.expected)) << c.id << " " << c.payload;
  }
  // Anything else changes nothing; a missing payload neither.
  rig.call("volume", {{"id", "drums"}, {"payload", 0.1}});
  rig.call("volume", {{"id", "master"}});
  // These are the values left by the last case of each id in the table.
  EXPECT_NEAR(s.masterVolume.load(), 0.45, 1e-12);
  EXPECT_NEAR(s.instrumentVolume.load(), 1.0, 1e-12);
  EXPECT_NEAR(s.clickVolume.load(), 0.85, 1e-12);
}

TEST_F(Notes, LevelsScaleTheRenderedOutput) {
  loadSound("piano");
  rig.call("volume", {{"id", "instrument"}, {"payload", 1.5}});
  rig.call("volume", {{"id", "master"}, {"payload", 1.0}});
  const float full = fullVelocityLevel();
  rig.call("volume", {{"id", "instrument"}, {"payload", 0.75}});
  rig.call("volume", {{"id", "master"}, {"payload", 0.5}});
  const float reduced = fullVelocityLevel();
  // Instrument drops from 1.0 to 0.5 and master from 0.9 to 0.45. The two mixers multiply, so a
  // quarter of the level remains.
  EXPECT_NEAR(reduced / full, 0.5 * 0.5, 1e-4);
}

TEST_F(Notes, KeyboardNotesUseVelocity110AndTheLongRelease) {
  rig.call("loadOnscreenKeyboardSamples");
  // With humanising on, the velocity would vary and could not be compared with exactly 110.
  rig.call("setHumanizeVelocity", {{"humanizeVelocity", false}});
  const double t = rig.now();
  rig.state().onscreenPianoSampler.startNote(60, 127, 0, t);
  rig.runUntil(t + 0.1);
  const float full = rig.at(t + 0.08);
  rig.state().onscreenPianoSampler.stopNote(60, 0, rig.now());
  // The keyboard sampler releases over 2 s, so the yardstick note needs until about t + 2.1 to
  // vanish before the next one is measured.
  rig.runUntil(t + 2.5);
  ASSERT_GT(full, 0.1f);

  const double u = rig.now();
  rig.call("startNote", {{"note", 60}});
  rig.runUntil(u + 0.1);
  EXPECT_NEAR(127.0 * rig.at(u + 0.08) / full, 110.0, 0.05);
  // A wrong release is set so that the check after endNote proves the call itself puts 2 s back.
  // With 0.1 s the note would be gone by u + 0.9.
  rig.state().onscreenPianoSampler.setReleaseDuration(0.1f);
  rig.call("endNote", {{"note", 60}});
  EXPECT_FLOAT_EQ(rig.state().onscreenPianoSampler.releaseDuration(), 2.0f);
  rig.runUntil(u + 1.0);
  EXPECT_GT(rig.at(u + 0.9), 0.0f) << "released over 2 s";
  rig.call("endNote", {{"note", 72}});  // not sounding: nothing happens
  EXPECT_TRUE(rig.logged("startNote"));
  EXPECT_TRUE(rig.logged("endNote"));
  EXPECT_FALSE(rig.state().humanizeVelocity);
  // Called without its option, the method turns humanising on.
  rig.call("setHumanizeVelocity");
  EXPECT_TRUE(rig.state().humanizeVelocity);
}

TEST_F(Notes, BadNotesAreSkippedAndTheRestPlays) {
  loadSound("piano");
  const float full = fullVelocityLevel();
  const double t = rig.now();
  // Each message is counted below, so lines from the setup must not be in the log.
  rig.t.lines.clear();
  rig.call("play", {{"notes", {60, "64", 300, -1, nullptr, 64.9}}, {"stopAllSounds", false}});
  rig.runUntil(t + 0.1);
  EXPECT_EQ(rig.t.lines.count("play: skipped \"64\", not a note number 0-127"), 1u);
  EXPECT_EQ(rig.t.lines.count("play: skipped 300, not a note number 0-127"), 1u);
  EXPECT_EQ(rig.t.lines.count("play: skipped -1, not a note number 0-127"), 1u);
  EXPECT_EQ(rig.t.lines.count("play: skipped null, not a note number 0-127"), 1u);
  EXPECT_EQ(rig.state().songSampler.activeVoiceCount(), 2) << "60 and 64 (64.9 cut to 64)";
  // Two notes sound, so the sum lies between 2 * 77 = 154 and 2 * 93 = 186.
  const double sum = 127.0 * rig.at(t + 0.08) / full;
  EXPECT_GE(sum, 2 * 77 - 0.5);
  EXPECT_LE(sum, 2 * 93 + 0.5);

  // Options of the wrong kind are answered and logged, nothing sounds.
  rig.call("stop");
  rig.runUntil(rig.now() + 0.2);
  const double u = rig.now();
  rig.call("play", {{"notes", 60}, {"stopAllSounds", false}});
  rig.call("play", {{"stopAllSounds", true}});
  rig.call("play", {{"notes", Json::array()}});
  rig.call("startNote", {{"note", 200}});
  // startNote refuses a fraction, unlike play, which cut 64.9 to 64 above.
  rig.call("startNote", {{"note", 60.5}});
  rig.call("startNote");
  rig.call("endNote", {{"note", "60"}});
  // An empty list with a proper stopAllSounds is a valid request that simply has no note to start.
  rig.call("play", {{"notes", Json::array()}, {"stopAllSounds", false}});
  rig.runUntil(u + 0.2);
  EXPECT_EQ(rig.peak(u + 0.05, u + 0.2), 0.0f);
  EXPECT_TRUE(rig.logged("play: \"notes\" must be a list of note numbers, not 60"));
  EXPECT_TRUE(
      rig.logged("play: \"stopAllSounds\" must be true or false, not null; nothing silenced"));
  EXPECT_TRUE(rig.logged("startNote: \"note\" must be a whole number 0-127; nothing played"));
}

TEST(VelocityOffset, EveryOffsetTakesFifteenOfTheAcceptedBytes) {
  std::vector<int> counts(17, 0);
  // 256 byte values do not divide evenly by 17, but 255 do, 15 times each. Rejecting zero
  // therefore keeps the draw even; accepting it would favour one offset.
  EXPECT_FALSE(velocityOffsetFromByte(0));
  for (int byte = 1; byte <= 255; ++byte) {
    auto offset = velocityOffsetFromByte(static_cast<std::uint8_t>(byte));
    ASSERT_TRUE(offset);
    ASSERT_GE(*offset, 0);
    ASSERT_LE(*offset, 16);
    ++counts[static_cast<std::size_t>(*offset)];
  }
  for (int count : counts) EXPECT_EQ(count, 15);
}

TEST(VelocityOffset, DrawsEveryValueAndNothingElse) {
  std::vector<int> counts(17, 0);
  SystemRandom random;
  for (int i = 0; i < 3400; ++i) {
    const int offset = randomVelocityOffset(random);
    ASSERT_GE(offset, 0);
    ASSERT_LE(offset, 16);
    ++counts[static_cast<std::size_t>(offset)];
  }
  // 200 expected each; far outside 100...300 would mean a biased draw.
  for (int count : counts) {
    // 3400 draws over 17 offsets average 200 with a standard deviation of about 14, so an even
    // draw practically never leaves these bounds.
    EXPECT_GT(count, 100);
    EXPECT_LT(count, 300);
  }
}

}  // namespace
}  // namespace quorel::testing
