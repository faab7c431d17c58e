// The sound server going away and coming back, for real: a JACK server of the
// test's own is ended while a chord rings and started again; the app notices
// both by itself, and the next chord reaches a capture port at the levels the
// page had set.

#include <cmath>
#include <mutex>
#include <vector>

#include "audio_test_support.h"
#include "jack_fixture.h"
#include "app/playback/playback_status.h"
#include "jack_rig.h"

namespace quorel::testing {
namespace {

class JackRoute : public JackServerTest<Capture> {
 protected:
  void SetUp() override {
    // With JACK gone the only other output is the null one, whatever sound
    // server this machine runs: the return must come from JACK's.
    setenv("PULSE_SERVER", (dir.path() / "no-pulse").c_str(), 1);
    JackServerTest::SetUp();
  }
  void TearDown() override {
    JackServerTest::TearDown();
    unsetenv("PULSE_SERVER");
  }
  // The app's left output into the capture port, once the app's client is there.
  bool listen(const std::string& client) {
    std::vector<std::string> outputs;
    waitFor([&] { return (outputs = portsOf(capture.client(), "^" + client + ":")).size() == 2; });
    return outputs.size() == 2 &&
           jack_connect(capture.client(), outputs[0].c_str(), "capture:in") == 0;
  }
};

TEST_F(JackRoute, AfterTheServerGoesAndComesBackTheNextChordIsHeardAtTheStoredLevels) {
  // With the MIDI ports on the same server, as the app has them: two clients
  // of one process, which libjack does not both tell of the loss.
  RealtimeApp live(dir.path(), 0.03, true);
  // What the page hears of the output: the runtime's "audioOutput" events.
  std::mutex eventsMutex;
  std::vector<bridge::Json> outputEvents;
  live.onEvent = [&](const bridge::Json& message) {
    if (message.value("plugin", "") != "QuorelRuntime" ||
        message.value("event", "") != "audioOutput") {
      return;
    }
    std::lock_guard lock(eventsMutex);
    outputEvents.push_back(message["data"]);
  };
  // An empty object until the first event, so that a look before it reads
  // "not lost" instead of throwing on a null.
  auto lastOutputEvent = [&] {
    std::lock_guard lock(eventsMutex);
    return outputEvents.empty() ? bridge::Json::object() : outputEvents.back();
  };
  std::vector<float> sine(48000);
  for (std::size_t i = 0; i < sine.size(); ++i) {
    sine[i] =
        0.5f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / 48000.0));
  }
  writeWav(dir / "bundle" / "Samples" / "tone.wav", sine);
  writeText(dir / "bundle" / "Samples" / "piano.sfz",
            "<region> sample=tone.wav pitch_keycenter=57\n");
  live.call("setMidiOutput", {{"midiOutputIsOpen", true}});
  live.call("initPlayer");
  ASSERT_TRUE(live.lines.contains("[SUCCESS] Audio engine initialized (Jack)"));
  ASSERT_TRUE(listen("quorel-realtime"));
  live.call("loadSounds", {{"sound", "piano"}});
  ASSERT_TRUE(waitFor([&] { return !live.state().soundsLoading; }));
  live.call("volume", {{"id", "instrument"}, {"payload", 1.2}});  // 0.8
  live.call("volume", {{"id", "click"}, {"payload", 0.5}});       // 0.9
  live.call("volume", {{"id", "master"}, {"payload", 0.5}});      // 0.45
  live.call("play", {{"notes", {57, 61, 64}}, {"stopAllSounds", true}});
  ASSERT_TRUE(waitFor([&] { return capture.peak() > 0.05f; })) << "peak " << capture.peak();

  // The server goes while the chord rings. The app notices and carries on
  // rendering to nowhere.
  capture.close();
  server.stop();
  ASSERT_TRUE(waitFor([&] {
    return live.lines.contains("[SUCCESS] Audio engine initialized (null output)");
  })) << "the engine did not move to the null output";
  EXPECT_EQ(live.lines.count("Audio Output change"), 1u);
  // The page is told, and describe says so, until the output is back.
  EXPECT_TRUE(waitFor([&] { return lastOutputEvent().value("lost", false); }))
      << lastOutputEvent().dump();
  EXPECT_EQ(playbackStatus(live.state())["audio"]["lost"], true);
  // Whatever sets the levels meanwhile, the return applies the stored ones.
  PlaybackState& s = live.state();
  s.instrumentMixer.setLevel(0.1f);
  s.clickTrackInstrument.setLevel(0.2f, s.now());
  s.masterMixer.setLevel(1.0f);

  server.start();
  ASSERT_TRUE(listenerUp()) << "the JACK server did not come back";
  ASSERT_TRUE(waitFor([&] { return live.lines.contains("The audio output is back (Jack)"); }))
      << "the app did not find the server again";
  EXPECT_TRUE(waitFor([&] {
    return lastOutputEvent() == bridge::Json{{"lost", false}, {"output", "Jack"}};
  }))
      << lastOutputEvent().dump();
  EXPECT_EQ(playbackStatus(live.state())["audio"]["lost"], false);
  EXPECT_TRUE(
      waitFor([&] { return live.lines.contains("MIDI ports back on JACK, client \"Quorel\""); }))
      << "the MIDI ports come back with the sound";
  ASSERT_TRUE(listen("quorel-realtime"));
  capture.reset();
  live.call("play", {{"notes", {57, 61, 64}}, {"stopAllSounds", true}});
  EXPECT_TRUE(waitFor([&] { return capture.peak() > 0.05f; })) << "peak " << capture.peak();

  EXPECT_FLOAT_EQ(s.instrumentMixer.level(), 0.8f);
  EXPECT_FLOAT_EQ(s.clickTrackInstrument.level(), 0.9f);
  EXPECT_FLOAT_EQ(s.masterMixer.level(), 0.45f);
  // Two rebuilds, the loss and the return: none for the looks in between.
  EXPECT_EQ(live.lines.count("Audio Output change"), 2u);
  EXPECT_EQ(live.lines.count("[SUCCESS] Audio engine initialized (Jack)"), 2u);
}

}  // namespace
}  // namespace quorel::testing
