// The MIDI ports on a real JACK server of the test's own: what other programs
// see, what a JACK MIDI client of the test's own receives from
// "Quorel MIDI-OUT", and what it plays into "Quorel MIDI-IN".

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "app_folders.h"
#include "host/common/app_host.h"
#include "jack_fixture.h"
#include "jack_midi_client.h"
#include "temp_dir.h"

namespace quorel::testing {
namespace {

using bridge::Json;

// The whole app in real time through its composition root, with the machine's
// MIDI ports (and the null sound output); the page is this object.
class LiveApp final : public bridge::Transport {
 public:
  explicit LiveApp(const std::filesystem::path& dir) : root(settings(dir)) {
    // The sink comes before attach(), so lines printed while attaching are caught too.
    root.console().addSink(lines.sink());
    root.attach(nullptr, this);
  }
  // Detaches while the whole object is alive: mutex_ and events_ are declared after root and
  // destroyed before it, and send() needs both.
  ~LiveApp() override { root.detach(); }

  // Sends a call as the page would and drops the reply; tests judge a call by what the ports or
  // events show.
  void call(const std::string& method, Json options = Json::object()) {
    root.runtime().dispatch({{"id", 1},
                             {"plugin", "QuorelPlayback"},
                             {"method", method},
                             {"options", std::move(options)}},
                            [](const Json&) {});
    root.settle();
  }
  void send(const Json& message) override {
    // The lock lets a message arrive on another thread while the test reads the list; events()
    // hands out a copy for the same reason.
    std::lock_guard lock(mutex_);
    events_.push_back(message);
  }
  std::vector<Json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  CapturedLines lines;  // outlives the root, whose console writes to it
  host::AppHost root;

 private:
  static host::AppHost::Settings settings(const std::filesystem::path& dir) {
    host::AppHost::Settings settings;
    // The JACK server and the other programs run in real time, so the app has to as well.
    settings.mode = host::TimeMode::Realtime;
    settings.paths = appFoldersUnder(dir);
    settings.installers = {host::installMidiServices};
    return settings;
  }

  mutable std::mutex mutex_;
  std::vector<Json> events_;
};

bool connected(jack_client_t* client, const std::string& from, const std::string& to) {
  jack_port_t* port = jack_port_by_name(client, from.c_str());
  // A port that does not exist counts as not connected, so this can be polled before the app has
  // opened its ports.
  return port && jack_port_connected_to(port, to.c_str());
}

// What a program prints, stdout and stderr.
std::string outputOf(const std::string& command) {
  std::string out;
  // Reads until the program closes its output, so the call blocks until then. A pipe that cannot
  // be opened gives an empty text.
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

using JackMidi = JackServerTest<MidiCaptureClient>;

TEST_F(JackMidi, OtherProgramsSeeBothPortsUnderTheirNames) {
  LiveApp app(dir.path());
  app.call("setMidiOutput", {{"midiOutputIsOpen", true}});
  app.call("observeMidiInput");
  // With -c the tool lists a port's connections below it, indented by three spaces, and with -t
  // its type. The port name followed by such a line therefore means that the two are connected.
  const std::string listed = outputOf("jack_lsp -c -t");
  EXPECT_NE(listed.find("Quorel:Quorel MIDI-OUT\n   midi-capture:in\n"), std::string::npos)
      << "the source, connected to the first destination of another program:\n"
      << listed;
  EXPECT_NE(listed.find("Quorel:Quorel MIDI-IN\n"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("Quorel:Quorel MIDI-OUT\n   Quorel:Quorel MIDI-IN"), std::string::npos)
      << "never connected to our own input";
  EXPECT_NE(listed.find("8 bit raw midi"), std::string::npos) << listed;
}

TEST_F(JackMidi, AClientHearsTheSweepOnTheOldChannelThenAChordAndTheCloseOnTheNewOne) {
  LiveApp app(dir.path());
  app.call("setMidiOutput", {{"midiOutputIsOpen", true}});
  ASSERT_TRUE(connected(capture.client(), "Quorel:Quorel MIDI-OUT", "midi-capture:in"));
  // MIDI keeps the channel, less one, in the low four bits of the status byte: channel 10 makes
  // note-on 0x99 and note-off 0x89, while the first channel has 0x90 and 0x80.
  app.call("setMidiChannel", {{"midiChannel", 10}});
  app.call("play", {{"notes", {60, 64, 67}}, {"stopAllSounds", false}});
  app.call("stop");
  app.call("setMidiOutput", {{"midiOutputIsOpen", false}});
  // 128 note-offs for the channel change, three note-ons and three note-offs for the chord, and
  // 128 note-offs for the close: 262 messages.
  ASSERT_TRUE(waitFor([&] { return capture.count() >= 128 + 6 + 128; }))
      << capture.count() << " heard; the server said:\n"
      << outputOf("cat '" + (dir / "jackd.log").string() + "'");

  const auto heard = capture.heard();
  ASSERT_EQ(heard.size(), 262u);
  // Expects 128 note-offs from the given index on, for notes 0 to 127 in order, with velocity 0.
  const auto sweepAt = [&](std::size_t from, std::uint8_t status) {
    for (std::size_t i = 0; i < 128; ++i) {
      EXPECT_EQ(heard[from + i].size, 3);
      EXPECT_EQ(heard[from + i].bytes,
                (std::array<std::uint8_t, 3>{status, static_cast<std::uint8_t>(i), 0}))
          << from + i;
    }
  };
  sweepAt(0, 0x80);  // the channel change ends the old channel's notes
  const std::vector<std::array<std::uint8_t, 3>> chord = {
      {0x99, 60, 90}, {0x99, 64, 90}, {0x99, 67, 90}, {0x89, 60, 0}, {0x89, 64, 0}, {0x89, 67, 0}};
  for (std::size_t i = 0; i < chord.size(); ++i) EXPECT_EQ(heard[128 + i].bytes, chord[i]) << i;
  EXPECT_EQ(heard[128].frame, heard[130].frame) << "a chord's notes start on one frame";
  // The note-offs may share the frame of the note-ons but not come before it.
  EXPECT_LE(heard[128].frame, heard[131].frame);
  // The second sweep starts after the first sweep and the chord: 128 + 6 = 134.
  sweepAt(134, 0x89);  // the close, on channel 10
}

TEST_F(JackMidi, ASecondProcessReopensTheOutputFromTheStoredFlag) {
  const std::filesystem::path script = dir / "open.jsonl";
  std::ofstream(script) << R"({"at": 0, "plugin": "QuorelPlayback", "method": "setMidiOutput", )"
                        << R"("options": {"midiOutputIsOpen": true}})"
                        << "\n";
  std::ofstream(dir / "init.jsonl")
      << R"({"at": 0, "plugin": "QuorelPlayback", "method": "initPlayer"})"
      << "\n";
  // Both processes get the same three directories, the one way the flag can pass from the first to
  // the second.
  const std::string quorel = std::string(QUOREL_CLI) + " script --realtime --config-dir " +
                             (dir / "config").string() + " --data-dir " + (dir / "data").string() +
                             " --cache-dir " + (dir / "caches").string();
  const std::string first = outputOf(quorel + " --tail 0.1 " + script.string());
  ASSERT_NE(first.find(R"("result":{"midiOutputState":true})"), std::string::npos) << first;
  // Until the first process's ports are gone, the connection looked for below could still be its
  // own.
  ASSERT_TRUE(waitFor([&] { return portsOf(capture.client(), "Quorel:").empty(); }))
      << "the first process's ports went with it";

  // The second launch only starts the engine, as the page's first call does.
  std::string second;
  // outputOf() blocks until the process ends, and its ports end with it, so it runs on a thread
  // while the test looks for the connection.
  std::thread run(
      [&] { second = outputOf(quorel + " --until 4 " + (dir / "init.jsonl").string()); });
  const bool seen = waitFor(
      [&] { return connected(capture.client(), "Quorel:Quorel MIDI-OUT", "midi-capture:in"); });
  // Joined before `second` is read, and before a check could leave the test with the thread still
  // running.
  run.join();
  EXPECT_TRUE(seen) << second;
}

TEST_F(JackMidi, BothPortsComeBackUnderTheirNamesWhenTheServerReturns) {
  LiveApp app(dir.path());
  app.call("setMidiOutput", {{"midiOutputIsOpen", true}});
  app.call("observeMidiInput");
  ASSERT_TRUE(connected(capture.client(), "Quorel:Quorel MIDI-OUT", "midi-capture:in"));

  // The test's own client lets go of the server before that is stopped.
  capture.close();
  server.stop();
  server.start();
  // Seen from another program, as a patchbay would.
  std::string listed;
  // The listing is kept outside the lambda so that a failure prints the last one seen.
  EXPECT_TRUE(waitFor([&] {
    listed = outputOf("jack_lsp");
    return listed.find("Quorel:Quorel MIDI-OUT\n") != std::string::npos &&
           listed.find("Quorel:Quorel MIDI-IN\n") != std::string::npos;
  })) << listed;
  EXPECT_TRUE(
      waitFor([&] { return app.lines.contains("MIDI ports back on JACK, client \"Quorel\""); }));

  // And they work: a note reaches a listener connected to the source.
  ASSERT_TRUE(listenerUp()) << "the JACK server did not come back";
  // Connected again by the app when the listener was back in time, else here.
  const int connect = jack_connect(capture.client(), "Quorel:Quorel MIDI-OUT", "midi-capture:in");
  // EEXIST means that the two ports are connected already, which is just as good.
  ASSERT_TRUE(connect == 0 || connect == EEXIST) << connect;
  // Counted just before the note, so anything heard earlier does not pass for it.
  const std::size_t before = capture.count();
  app.call("play", {{"notes", {60}}, {"stopAllSounds", false}});
  EXPECT_TRUE(waitFor([&] { return capture.count() > before; }));
}

TEST_F(JackMidi, AMessagePlayedIntoTheInputReachesThePageAsOneEvent) {
  LiveApp app(dir.path());
  app.call("observeMidiInput");
  ASSERT_EQ(jack_connect(capture.client(), "midi-capture:out", "Quorel:Quorel MIDI-IN"), 0);
  // A system exclusive message, a note-on and a timing clock. The page is to hear of the note
  // alone, so the list below has no entry for the other two.
  ASSERT_TRUE(capture.play({{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {0x90, 60, 100}, {0xF8}}));
  // Repeated until play() reports success, so the note-off follows the messages above.
  ASSERT_TRUE(waitFor([&] { return capture.play({{0x80, 60, 0}}); }));
  ASSERT_TRUE(waitFor([&] { return app.events().size() >= 2; }));
  // The whole list is compared, so an extra event that has arrived by now fails the test. The
  // status bytes 0x90 and 0x80 stand for channel 1, as the page counts from one.
  EXPECT_EQ(
      app.events(),
      (std::vector<Json>{
          {{"plugin", "QuorelPlayback"},
           {"event", "quorel-midi-in"},
           {"data",
            {{"notes", {{"type", "noteOn"}, {"channel", 1}, {"note", 60}, {"velocity", 100}}}}}},
          {{"plugin", "QuorelPlayback"},
           {"event", "quorel-midi-in"},
           {"data",
            {{"notes", {{"type", "noteOff"}, {"channel", 1}, {"note", 60}, {"velocity", 0}}}}}},
      }));
}

}  // namespace
}  // namespace quorel::testing
