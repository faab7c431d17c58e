// The composition root as a whole: what the window or the page reports reaches
// the delegate, and the delegate's hooks reach the subsystems.

#include <gtest/gtest.h>

#include <optional>

#include "app/playback/playback_state.h"
#include "platform/store/local_defaults.h"
#include "test_app.h"

namespace quorel {
namespace {

using bridge::Json;

// Each test builds a TestApp and drives it through bridge calls, lifecycle callbacks or raw
// messages to the page channel, then reads the engine's state, the log lines and the events sent
// to the page. Effects of lifecycle changes and page messages are read only after the test queue
// has been run. FixedSong supplies a constant answer to whether a song is playing, so the
// background cases can vary that separately from the stored setting.
class FixedSong final : public SongActivity {
 public:
  explicit FixedSong(bool playing) : playing_(playing) {}
  bool isSongPlaying() const override { return playing_; }

 private:
  bool playing_;
};

struct BackgroundCase {
  const char* name;
  std::optional<bool> playsInBackground;  // nothing: never set
  bool songPlaying;
  bool pauses;
};

// The plain TESTs below can share this name because the parameterised ones are registered under
// the prefix "Cases/".
class BackgroundAudio : public ::testing::TestWithParam<BackgroundCase> {};

TEST_P(BackgroundAudio, TheEnginePausesInTheBackgroundUnlessASongMayPlayOn) {
  const BackgroundCase& param = GetParam();
  testing::TestApp t;
  PlaybackState& playback = t.app->state().playback();
  // Playback receives the address of this local, so the song has to outlive every lifecycle change
  // below.
  FixedSong song(param.songPlaying);
  playback.setSongActivity(&song);
  // An empty optional skips the call altogether, which tests the default and not a stored false.
  if (param.playsInBackground) {
    t.call("QuorelPlayback", "setAppPlaysInBackground",
           {{"appPlaysInBackground", *param.playsInBackground}});
  }
  t.call("QuorelPlayback", "initPlayer");
  // Without a running engine the later checks would prove nothing: "not running" would hold even
  // if no pause had happened.
  ASSERT_TRUE(playback.audioEngine.isRunning());

  LifecycleMapper& lifecycle = t.root.lifecycle();
  lifecycle.launched(true, true);
  lifecycle.visibilityChanged(false);
  t.queue.runPending();
  EXPECT_EQ(playback.audioEngine.isRunning(), !param.pauses);
  // Counting catches a repeated pause as well as a missing one, and zero proves that the playing
  // song kept the engine untouched.
  EXPECT_EQ(t.lines.count("PAUSE AUDIO SESSION"), param.pauses ? 1u : 0u);

  lifecycle.visibilityChanged(true);
  t.queue.runPending();
  EXPECT_TRUE(playback.audioEngine.isRunning());
  // An engine that played on in the background must not be initialised again on return, so this
  // count is 0 when nothing was paused.
  EXPECT_EQ(t.lines.count("[SUCCESS] Audio engine re-initialized"), param.pauses ? 1u : 0u);
  // The song is declared after t and so destroyed before it; clearing the pointer keeps playback
  // from holding a dead address while t is torn down.
  playback.setSongActivity(nullptr);
}

// Only a stored true together with a playing song avoids the pause. Each other row takes away one
// of the two conditions, and the last shows that an unset value counts as a refusal. The names
// become test name suffixes, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackgroundAudio,
    ::testing::Values(BackgroundCase{"AllowedWhileASongPlays", true, true, false},
                      BackgroundCase{"AllowedWithoutASong", true, false, true},
                      BackgroundCase{"RefusedWhileASongPlays", false, true, true},
                      BackgroundCase{"NeverSetWhileASongPlays", std::nullopt, true, true}),
    [](const auto& test) { return std::string(test.param.name); });

// initPlayer is left out on purpose: coming back to the foreground may only resume an engine that
// was running before.
TEST(BackgroundAudio, AnEngineThatNeverRanIsNotStartedOnReturn) {
  testing::TestApp t;
  LifecycleMapper& lifecycle = t.root.lifecycle();
  lifecycle.launched(true, true);
  lifecycle.visibilityChanged(false);
  lifecycle.visibilityChanged(true);
  t.queue.runPending();
  EXPECT_FALSE(t.app->state().playback().audioEngine.isRunning());
}

TEST(BackgroundAudio, ASettingThatIsNotABooleanLeavesTheStoredOne) {
  testing::TestApp t;
  // Storing true first makes the refusal visible: had "no" been taken as false, the read below
  // would return false.
  t.call("QuorelPlayback", "setAppPlaysInBackground", {{"appPlaysInBackground", true}});
  auto c = t.call("QuorelPlayback", "setAppPlaysInBackground", {{"appPlaysInBackground", "no"}});
  // The page gets an ordinary answer without an error; the refusal shows only in the log line.
  EXPECT_TRUE(c.answered());
  EXPECT_FALSE(c.hasError());
  EXPECT_TRUE(t.app->platform().localDefaults.boolForKey("appPlaysInBackground"));
  EXPECT_TRUE(t.lines.contains(
      "setAppPlaysInBackground: \"appPlaysInBackground\" must be true or false; setting "
      "unchanged"));
}

// The browser host's page reports its own state; the root turns it into the
// delegate's callbacks, and becoming active synchronises the cloud store.
TEST(AppRoot, ThePagesStateDrivesTheDelegate) {
  testing::TestApp t;
  t.root.followPageState();
  t.call("QuorelPlayback", "initPlayer");
  t.root.lifecycle().launched(true, false);
  std::vector<std::string> answers;
  auto send = [&](const Json& options) {
    t.root.pageChannel().receive(
        Json{{"id", 1},
             {"plugin", "QuorelRuntime"},
             {"method", "setPageState"},
             {"options", options}}
            .dump(),
        [&](std::string message) { answers.push_back(std::move(message)); });
    // The answers and the engine's reaction are checked after each send, so the queue is run here,
    // while the options are still in scope.
    t.queue.runPending();
  };
  send({{"visible", false}, {"focused", false}});
  EXPECT_TRUE(t.lines.contains("PAUSE AUDIO SESSION"));
  EXPECT_FALSE(t.app->state().playback().audioEngine.isRunning());
  send({{"visible", true}, {"focused", true}});
  EXPECT_TRUE(t.app->state().playback().audioEngine.isRunning());
  // One answer for each of the two reports.
  EXPECT_EQ(answers.size(), 2u);
}

// The page sees what the terminal knows: where the sound goes, and whether the
// instrument is there and ready.
TEST(AppRoot, DescribeReportsTheOutputAndTheInstrument) {
  testing::TestApp t;
  // Sends a describe request and runs the queue before returning, because the callback writes to a
  // local. Should no answer come, indexing the null Json gives null, so the caller's comparison
  // fails.
  auto status = [&] {
    Json answer;
    t.root.pageChannel().receive(
        Json{{"id", 1}, {"plugin", "QuorelRuntime"}, {"method", "describe"}}.dump(),
        [&](std::string message) { answer = Json::parse(message); });
    t.queue.runPending();
    return answer["result"]["status"];
  };
  EXPECT_EQ(
      status()["audio"],
      (Json{{"output", "stopped"}, {"running", false}, {"sampleRate", nullptr}, {"lost", false}}));
  t.call("QuorelPlayback", "initPlayer");
  const Json audio = status()["audio"];
  EXPECT_EQ(audio["running"], true);
  // Which output opens is left open here; it only has to differ from the "stopped" seen before
  // initPlayer.
  EXPECT_NE(audio["output"], "stopped");
  EXPECT_GT(audio["sampleRate"].get<double>(), 0.0);
  EXPECT_EQ(audio["lost"], false);

  // No instrument file in this bundle: loading, then not loaded.
  t.call("QuorelPlayback", "loadSounds", {{"sound", "piano"}});
  // status() has already run the pending work and still sees loading as true, so the end of
  // loading depends on delayed work, which the advance of 1.1 below lets fall due.
  EXPECT_EQ(status()["instrument"],
            (Json{{"sound", "piano"}, {"loaded", false}, {"loading", true}, {"regions", 0}}));
  t.queue.advance(1.1);
  EXPECT_EQ(status()["instrument"]["loading"], false);
}

// With no MIDI system the output still opens as the page asked, with the
// answer's usual shape; the page hears that nothing goes out, and `describe`
// says MIDI is unavailable.
TEST(AppRoot, WithoutAMidiSystemTheOutputSaysSoAndDescribeReportsIt) {
  testing::TestApp t;  // null services: no MIDI system
  auto status = [&] {
    Json answer;
    t.root.pageChannel().receive(
        Json{{"id", 1}, {"plugin", "QuorelRuntime"}, {"method", "describe"}}.dump(),
        [&](std::string message) { answer = Json::parse(message); });
    t.queue.runPending();
    return answer["result"]["status"]["midi"];
  };
  EXPECT_EQ(status(), (Json{{"system", "none"}, {"available", false}, {"outputOpen", false}}));

  const auto call = t.call("QuorelPlayback", "setMidiOutput", {{"midiOutputIsOpen", true}});
  // The answer repeats the state asked for, even though no MIDI system exists.
  EXPECT_EQ(call.result(), (Json{{"midiOutputState", true}}));
  const std::string line =
      "setMidiOutput: MIDI is unavailable (no MIDI system here); Quorel MIDI-OUT does not exist "
      "and the notes go nowhere";
  EXPECT_TRUE(t.lines.contains(line));
  // Comparing the whole list proves that the console line is the only event, with the same text as
  // the log.
  EXPECT_EQ(t.events,
            (std::vector<Json>{
                {{"plugin", "QuorelRuntime"}, {"event", "console"}, {"data", {{"line", line}}}}}));
  // outputOpen follows the page's request, not whether notes can reach anything.
  EXPECT_EQ(status()["outputOpen"], true);

  // Without this the console event from opening would still be in the list and the check below
  // would fail.
  t.events.clear();
  t.call("QuorelPlayback", "setMidiOutput", {{"midiOutputIsOpen", false}});
  EXPECT_TRUE(t.events.empty()) << "closing does what it says";
}

}  // namespace
}  // namespace quorel
