// QuorelSequencer through the bridge on the virtual clock, with the song and
// the clicks measured in the rendered output.

#include <cmath>
#include <fstream>

#include "app/sequencer/sequencer_state.h"
#include "audio_test_support.h"
#include "midi_bytes.h"

namespace quorel::testing {
namespace {

using bridge::Json;

constexpr const char* kPlugin = "QuorelSequencer";

class Sequencer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clicks as plateaus: the accent at 0.5, the others at 0.25, 0.1 s long.
    writeWav(rig.samples() / "click-track" / "C4.wav", dc(0.5f, 0.1), 60);
    // Note 60 is the accent and note 48 the ordinary click. At 0.1 s both are shorter than the gap
    // between clicks, so silence returns in between and onsets can tell them apart.
    writeWav(rig.samples() / "click-track" / "C3.wav", dc(0.25f, 0.1), 48);
    rig.call("initPlayer");
    // Payload 1 sets the click level to 1.0, so the clicks are not turned down.
    rig.call("volume", {{"id", "click"}, {"payload", 1}});
  }

  void writeSong(const MidiBytes& song, const std::string& name = "song.mid") {
    // prepare looks names up in this directory. The temporary stream closes at the end of the
    // statement, so the file is complete before a test prepares it, and reusing the default name
    // replaces the earlier song.
    std::ofstream(rig.t.dir / "caches" / name, std::ios::binary) << song.bytes();
  }

  TestApp::Call call(const std::string& method, Json options = Json::object()) {
    return rig.t.call(kPlugin, method, std::move(options));
  }
  Json result(const std::string& method, Json options = Json::object()) {
    auto c = call(method, std::move(options));
    EXPECT_TRUE(c.answered()) << method;
    // Only an error answered by the bridge counts here. A result such as {"error": true} passes
    // through, which lets tests compare a failed prepare with it.
    EXPECT_FALSE(c.hasError()) << method << ": " << (c.answered() ? c.message().dump() : "");
    return c.result();
  }
  double position() { return result("getCurrentPosition")["position"].get<double>(); }

  // Positions come back in the order the events were sent, so comparing the list checks both their
  // number and their sequence.
  std::vector<Json> animations(const std::string& name) const {
    std::vector<Json> found;
    for (const auto& e : rig.t.events) {
      if (e["event"] == name) found.push_back(e["data"]["position"]);
    }
    return found;
  }

  // Frames where the output rises from silence, from `from` on.
  std::vector<std::uint64_t> onsets(double from) {
    std::vector<std::uint64_t> found;
    const auto& left = rig.out().left();
    for (std::size_t f = rig.out().frameAt(from); f < left.size(); ++f) {
      const float before = f > 0 ? std::abs(left[f - 1]) : 0.0f;
      // Only a rise out of near silence counts, so a sound that starts while another is still
      // ringing is not found.
      if (before < 0.01f && std::abs(left[f]) >= 0.01f) found.push_back(f);
    }
    return found;
  }

  PlaybackRig rig;
};

TEST_F(Sequencer, ClicksLandOnTheirSamplesAcrossTheSeamOfATenPointSevenBeatLoop) {
  writeSong(MidiBytes().tempo(0, 120).endAt(10.7));
  EXPECT_EQ(result("prepare", {{"midiFileName", "song.mid"},
                               {"timeSignature", {4, 4}},
                               {"songLengthInBeats", 10.7},
                               {"createClickTrack", true}}),
            Json({{"success", true}}));
  EXPECT_TRUE(rig.logged("createSequencerClickTrack"));
  const double start = rig.now();
  result("play");
  // The run ends exactly on the third seam, so the first click of a fourth pass is not among the
  // 30 expected.
  rig.runUntil(start + 3 * 5.35);

  // Ten clicks a pass, half a second apart; a pass is 10.7 beats, 5.35 s.
  const auto heard = onsets(start);
  ASSERT_EQ(heard.size(), 30u);
  const auto first = rig.out().frameAt(start);
  for (int pass = 0; pass < 3; ++pass) {
    for (int click = 0; click < 10; ++click) {
      // At 48000 frames a second a pass of 5.35 s is 256800 frames and a beat at 120 BPM is 24000.
      // Click 2 of the second pass is thus due 304800 frames after the start. Beat 10 gets no
      // click although the pass runs on to 10.7.
      const auto expected = first + static_cast<std::uint64_t>(pass * 256800 + click * 24000);
      EXPECT_EQ(heard[static_cast<std::size_t>(pass * 10 + click)], expected)
          << "pass " << pass << ", click " << click;
    }
  }
  // The first click of every bar is the accent.
  const double pass2 = start + 5.35;
  // The accent sample is twice as loud as the other, so a factor of 1.5 separates them clearly.
  // The offsets 0.05 and 0.55 lie in the middle of beats 0 and 1; 2.05 and 2.55 lie in beats 4 and
  // 5, the start of the second bar.
  EXPECT_GT(rig.at(pass2 + 0.05), 1.5f * rig.at(pass2 + 0.55));
  EXPECT_GT(rig.at(pass2 + 2.05), 1.5f * rig.at(pass2 + 2.55));
  // The position counts every pass.
  EXPECT_NEAR(position(), 3 * 10.7, 1e-6);
}

// Lengths and accents are in the sequencer's beats, not in the denominator's note value. In 6/8 a
// click comes each half beat and a bar takes 3 beats, so 12 beats hold 24 clicks and 4 accents. In
// 2/2 the clicks are one beat apart and a bar takes 2.
struct GridCase {
  const char* name;
  int numerator, denominator, beats;
  std::vector<double> accents;
  std::size_t clicks;
};

class ClickGrid : public Sequencer, public ::testing::WithParamInterface<GridCase> {};

TEST_P(ClickGrid, AccentsTheFirstClickOfEveryBar) {
  const GridCase& c = GetParam();
  writeSong(MidiBytes().endAt(c.beats));
  result("prepare", {{"midiFileName", "song.mid"},
                     {"timeSignature", {c.numerator, c.denominator}},
                     {"songLengthInBeats", c.beats},
                     {"createClickTrack", true}});
  auto& sequencer = rig.t.app->state().sequencer().songSequencer;
  // The tracks are read by index below, so a wrong count has to end the test here.
  ASSERT_EQ(sequencer.trackCount(), 3u);  // the file's notes, the clicks, the bars
  const auto& clicks = sequencer.track(1).events();
  EXPECT_EQ(sequencer.track(1).name(), "click-track");
  EXPECT_EQ(clicks.size(), c.clicks);
  std::vector<double> accents;
  for (const auto& e : clicks) {
    // The note number marks the accent: 60 plays the louder sample, 48 the other.
    if (e.data1 == 60) accents.push_back(e.beat);
  }
  EXPECT_EQ(accents, c.accents);
  std::vector<double> bars;
  for (const auto& e : sequencer.track(2).events()) bars.push_back(e.beat);
  // The third track carries one event per bar, on the same beats as the accents.
  EXPECT_EQ(bars, c.accents);
}

INSTANTIATE_TEST_SUITE_P(Signatures, ClickGrid,
                         ::testing::Values(GridCase{"FourFour", 4, 4, 16, {0, 4, 8, 12}, 16},
                                           GridCase{"SixEight", 6, 8, 12, {0, 3, 6, 9}, 24},
                                           GridCase{"ThreeFour", 3, 4, 9, {0, 3, 6}, 9},
                                           GridCase{"TwoTwo", 2, 2, 4, {0, 2}, 4}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(Sequencer, PlayTwiceStartsOverAndStopThenPlayResumes) {
  writeSong(MidiBytes().endAt(16));
  // The song has no tempo of its own, so it runs at the MIDI default of 120 BPM, two beats a
  // second. One second from beat 4 therefore leads to beat 6.
  result("prepare", {{"midiFileName", "song.mid"}, {"timeSignature", {4, 4}}, {"position", 4}});
  EXPECT_DOUBLE_EQ(position(), 4.0);
  result("play");
  rig.runUntil(rig.now() + 1.0);
  EXPECT_NEAR(position(), 6.0, 1e-9);
  // A play during playback ignores both the current beat and the prepared position 4; half a
  // second later the position is 1.
  result("play");  // again: from beat 0
  rig.runUntil(rig.now() + 0.5);
  EXPECT_NEAR(position(), 1.0, 1e-9);
  result("stop");
  // The clock runs on for three seconds while the position must stand still.
  rig.runUntil(rig.now() + 3.0);
  EXPECT_NEAR(position(), 1.0, 1e-9);
  result("play");  // resumes where it stopped
  rig.runUntil(rig.now() + 0.5);
  EXPECT_NEAR(position(), 2.0, 1e-9);
}

TEST_F(Sequencer, TheStartPositionGoesThroughTheFilesTempo) {
  for (double fileTempo : {120.0, 60.0}) {
    // The position option is turned into seconds with the tempo option, 8 beats at 120 BPM being 4
    // s, and then into beats with the tempo in the file.
    writeSong(MidiBytes().tempo(0, fileTempo).endAt(16));
    result(
        "prepare",
        {{"midiFileName", "song.mid"}, {"timeSignature", {4, 4}}, {"position", 8}, {"tempo", 120}});
    // Four seconds in: beat 8 at 120 BPM, beat 4 at 60.
    EXPECT_NEAR(position(), fileTempo == 120.0 ? 8.0 : 4.0, 1e-6) << fileTempo;
  }
}

TEST_F(Sequencer, OneChordAnimationPerChordAndNoneForNoteEndsAfterStop) {
  MidiBytes song;
  for (int note : {60, 64, 67}) song.note(0, 1.5, note).note(2, 1.5, note + 2);
  writeSong(song.endAt(8));
  // Registering several times must not multiply the events; the exact list below would contain
  // repeats if it did.
  for (int i = 0; i < 3; ++i) result("observeAnimationRequests");
  result("prepare", {{"midiFileName", "song.mid"}, {"timeSignature", {4, 4}}});
  result("play");
  // 1.6 s is beat 3.2, so the second chord, which lasts until beat 3.5, is still sounding when
  // stop is called.
  rig.runUntil(rig.now() + 1.6);  // past the second chord's start (beat 2 = 1 s)
  // Chord at 0, its end at 1.5, the chord at 2.
  EXPECT_EQ(animations("quorel-request-chord-animation"), (std::vector<Json>{0.0, 1.5, 2.0}));
  result("stop");  // the second chord's notes end now: no request for them
  rig.runUntil(rig.now() + 5.0);
  EXPECT_EQ(animations("quorel-request-chord-animation").size(), 3u);
  EXPECT_TRUE(animations("quorel-request-bar-animation").empty());
}

TEST_F(Sequencer, AMissingFileKeepsThePreviousSongAndRequiredOptionsAreChecked) {
  writeSong(MidiBytes().note(0, 1, 60).endAt(4));
  result("prepare", {{"midiFileName", "song.mid"}, {"timeSignature", {4, 4}}});
  EXPECT_EQ(result("prepare", {{"midiFileName", "none.mid"},
                               {"timeSignature", {4, 4}},
                               {"preventSamplerFromStoppingCurrentSounds", true}}),
            Json({{"error", true}}));
  EXPECT_TRUE(rig.logged("SONG-MIDI FILE IS NOT AVAILABLE"));
  SequencerState& s = rig.t.app->state().sequencer();
  // The options take effect even though the file was not found, while the track count below shows
  // that the song itself was left in place.
  EXPECT_TRUE(s.keepCurrentSounds);
  EXPECT_TRUE(s.silenceOnFirstNote);
  EXPECT_EQ(s.songSequencer.trackCount(), 1u);

  // This file exists but cannot be parsed, a later failure than the missing one, and it too must
  // leave the loaded song alone.
  std::ofstream(rig.t.dir / "caches" / "text.mid") << "not a song";
  EXPECT_EQ(result("prepare", {{"midiFileName", "text.mid"}, {"timeSignature", {4, 4}}}),
            Json({{"error", true}}));
  EXPECT_TRUE(rig.loggedStartingWith("prepare: text.mid, byte 0: not a Standard MIDI File"));
  EXPECT_EQ(s.songSequencer.trackCount(), 1u);

  // In turn: no file name, no time signature, a signature with only one number, and a denominator
  // of 300.
  for (const Json& options : {Json{{"timeSignature", {4, 4}}}, Json{{"midiFileName", "song.mid"}},
                              Json{{"midiFileName", "song.mid"}, {"timeSignature", {4}}},
                              Json{{"midiFileName", "song.mid"}, {"timeSignature", {4, 300}}}}) {
    auto c = call("prepare", options);
    ASSERT_TRUE(c.answered());
    // Bad options are answered as a bridge error with a code, whereas an unusable file is an
    // ordinary result holding {"error": true}.
    EXPECT_EQ(c.message()["error"]["code"], "BAD_OPTIONS") << options;
  }
  EXPECT_EQ(result("prepare", {{"midiFileName", "../song.mid"}, {"timeSignature", {4, 4}}}),
            Json({{"error", true}}));
}

// A stray link in the caches directory does not let the page read a song
// from elsewhere; one that stays inside is the file it leads to.
TEST_F(Sequencer, ALinkOutOfTheCachesIsNoSong) {
  writeSong(MidiBytes().note(0, 1, 60).endAt(4));
  const auto caches = rig.t.dir / "caches";
  // The copy is a valid song, so only its place outside the caches can be the reason for refusing
  // it.
  std::filesystem::copy_file(caches / "song.mid", rig.t.dir / "outside.mid");
  std::filesystem::create_symlink(rig.t.dir / "outside.mid", caches / "out.mid");
  // The relative target is resolved from the directory of the link, so this one leads to song.mid
  // inside the caches.
  std::filesystem::create_symlink("song.mid", caches / "in.mid");

  EXPECT_EQ(result("prepare", {{"midiFileName", "out.mid"}, {"timeSignature", {4, 4}}}),
            Json({{"error", true}}));
  EXPECT_TRUE(rig.logged("SONG-MIDI FILE IS NOT AVAILABLE"));
  // Nothing was prepared before, so a count of zero shows that no part of the linked song was
  // loaded.
  EXPECT_EQ(rig.t.app->state().sequencer().songSequencer.trackCount(), 0u);
  EXPECT_EQ(result("prepare", {{"midiFileName", "in.mid"}, {"timeSignature", {4, 4}}}),
            Json({{"success", true}}));
  EXPECT_EQ(rig.t.app->state().sequencer().songSequencer.trackCount(), 1u);
}

struct QuantizeCase {
  double position, expected;
};

TEST(QuantizeAnimationPosition, RoundsToHundredthsThenToQuarters) {
  // 3.874 becomes 3.87, nearest to 3.75, and 3.876 becomes 3.88, nearest to 4.0. Halves round away
  // from zero: 0.125 becomes 0.13 and then 0.25, and -0.125 mirrors it.
  for (const auto& c :
       {QuantizeCase{3.874, 3.75}, QuantizeCase{3.876, 4.0}, QuantizeCase{0.125, 0.25},
        QuantizeCase{0.124, 0.0}, QuantizeCase{7.99, 8.0}, QuantizeCase{-0.125, -0.25}}) {
    EXPECT_DOUBLE_EQ(quantizeAnimationPosition(c.position), c.expected) << c.position;
  }
}

}  // namespace
}  // namespace quorel::testing
