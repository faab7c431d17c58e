// QuorelPlayback's MIDI methods through the bridge on the virtual clock, over a
// MIDI manager that records every message with its due time.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/playback/playback_state.h"
#include "midi_bytes.h"
#include "platform/store/local_defaults.h"
#include "recording_midi_manager.h"
#include "test_app.h"

namespace quorel::testing {
namespace {

using bridge::Json;

// Drives the playback plugin's MIDI output and input through the same call bridge the page uses,
// and compares what leaves with what a recording manager noted. A test builds a Rig, opens the
// output or asks for input, moves the virtual clock or the queue, then reads the sent messages,
// the log lines or the page's events. Much of the state carries over between calls on one Rig
// (channel, velocity, open flag, notes sounding), so the order of calls matters, and tables of
// cases mostly build a fresh Rig per case. Opening and channel changes belong to the setup, so
// their messages are often cleared before the part under test.
constexpr const char* kPlugin = "QuorelPlayback";

// One launch of the app with its own MIDI recorder. Member order carries weight: C++ initialises
// members as declared, and t is built from services(), which reads midi and defaults. Moving t
// above them would hand out members that do not exist yet, and at the end t must go first while
// the recorder it uses is still alive.
struct Rig {
  // By default each Rig gets an empty store of its own, so flags saved in one test cannot reach
  // another. Passing the same store to two Rigs stands for two launches of one installation.
  explicit Rig(std::shared_ptr<LocalDefaults> kept = std::make_shared<MemoryLocalDefaults>())
      : defaults(std::move(kept)), t(services(*this)) {}

  // Checks that the call was answered and without an error, then hands back the result. These are
  // EXPECT checks, so a failing call is reported and the test goes on. A method that answers with
  // nothing gives a null Json, which the refusal test compares with Json().
  Json call(const std::string& method, Json options = Json::object()) {
    auto c = t.call(kPlugin, method, std::move(options));
    EXPECT_TRUE(c.answered()) << method;
    EXPECT_FALSE(c.hasError()) << method << ": " << (c.answered() ? c.message().dump() : "");
    return c.result();
  }
  std::vector<RecordingMidiManager::Sent> sent() const { return midi.sent(); }
  // Gives the data part of the events with this name, in the order they arrived. Events under
  // other names are passed over, so a test that wants proof of silence checks t.events itself.
  std::vector<Json> events(const std::string& name) const {
    std::vector<Json> found;
    for (const auto& e : t.events) {
      if (e["event"] == name) found.push_back(e["data"]);
    }
    return found;
  }

  RecordingMidiManager midi;
  std::shared_ptr<LocalDefaults> defaults;
  TestApp t;

 private:
  // Static and given the Rig by reference because it runs inside the constructor's initialiser
  // list, before t exists. It may touch midi and defaults and nothing declared after them.
  static Services services(Rig& rig) {
    Services s;
    s.midi = borrowed(rig.midi);
    s.localDefaults = rig.defaults;
    return s;
  }
};

// 128 note-offs, note 0 to 127, with the given status, all at `at`.
void expectSweep(const std::vector<RecordingMidiManager::Sent>& sent, std::size_t from,
                 std::uint8_t status, double at) {
  // Guards the indexing below. ASSERT leaves this helper but not the test that called it, so
  // callers which need an exact count assert the size themselves first.
  ASSERT_GE(sent.size(), from + 128);
  for (int note = 0; note < 128; ++note) {
    const auto& s = sent[from + static_cast<std::size_t>(note)];
    EXPECT_EQ(s.message, shortMessage(status, static_cast<std::uint8_t>(note), 0)) << note;
    // Exact comparison of doubles works here because the callers use times such as 0.0 and 2.5,
    // which binary floating point holds exactly.
    EXPECT_EQ(s.at, at) << note;
  }
}

// The second open must find the first one's port and connection, hence counts of 1 after two
// calls. The destination is set before the first open, since that is when the connecting happens.
TEST(MidiOutput, OpeningMakesTheSourceOnceConnectsOnceAndKeepsTheFlag) {
  Rig rig;
  rig.midi.destination = "synth:in";
  EXPECT_EQ(rig.call("setMidiOutput", {{"midiOutputIsOpen", true}}),
            Json({{"midiOutputState", true}}));
  EXPECT_EQ(rig.call("setMidiOutput", {{"midiOutputIsOpen", true}}),
            Json({{"midiOutputState", true}}));
  EXPECT_EQ(rig.midi.virtualOutputPorts(), std::vector<std::string>{"Quorel MIDI-OUT"});
  EXPECT_EQ(rig.midi.outputsMade, 1);
  EXPECT_EQ(rig.midi.connections, 1) << "a destination that appears later is not connected";
  EXPECT_TRUE(rig.defaults->boolForKey("midiOutputIsOpen"));
  EXPECT_TRUE(rig.t.lines.contains("Quorel MIDI-OUT connected to synth:in"));
  EXPECT_TRUE(rig.sent().empty()) << "opening sends nothing";
}

TEST(MidiOutput, ClosingSweepsOnTheChannelStoresFalseAndKeepsThePort) {
  // Four ways to close: an explicit false, no option at all, a string and the number 1. Just a
  // JSON true opens the output; a value that merely looks true counts as closed.
  const std::vector<Json> closes = {{{"midiOutputIsOpen", false}},
                                    Json::object(),
                                    {{"midiOutputIsOpen", "yes"}},
                                    {{"midiOutputIsOpen", 1}}};
  for (const auto& options : closes) {
    SCOPED_TRACE(options.dump());
    Rig rig;
    rig.call("setMidiOutput", {{"midiOutputIsOpen", true}});
    rig.t.clock.advance(2.5);
    EXPECT_EQ(rig.call("setMidiOutput", options), Json({{"midiOutputState", false}}));
    const auto sent = rig.sent();
    // Exactly one sweep of 128. A larger number would mean that opening had sent something or that
    // closing swept more than one channel. The status 0x80 below is a note-off on channel index 0,
    // the channel in use when none was set.
    ASSERT_EQ(sent.size(), 128u);
    expectSweep(sent, 0, 0x80, 2.5);
    EXPECT_FALSE(rig.defaults->boolForKey("midiOutputIsOpen"));
    EXPECT_EQ(rig.midi.virtualOutputPorts(), std::vector<std::string>{"Quorel MIDI-OUT"});
  }
}

TEST(MidiOutput, AChannelChangeSweepsTheOldChannelAndLaterMessagesUseTheNewOne) {
  // The page counts channels from 1 and the wire from 0, so channel 10 gives index 9 and note-off
  // status 0x80 + 9 = 0x89, and 16 gives 0x8F. Channel 0 is accepted too and lands on index 0, the
  // same as channel 1.
  struct Case {
    int channel;
    std::uint8_t offStatus;
  };
  for (const Case c : {Case{10, 0x89}, Case{1, 0x80}, Case{0, 0x80}, Case{16, 0x8F}}) {
    SCOPED_TRACE(c.channel);
    Rig rig;
    rig.call("setMidiOutput", {{"midiOutputIsOpen", true}});
    rig.call("setMidiChannel", {{"midiChannel", 3}});  // index 2
    // Moving to channel 3 has itself swept index 0; dropping those messages leaves the two sweeps
    // under test.
    rig.midi.clearSent();
    rig.call("setMidiChannel", {{"midiChannel", c.channel}});
    rig.call("endAllMIDINotes");
    const auto sent = rig.sent();
    // Two sweeps in a fixed order: first the change ends the notes on the channel being left
    // (0x82), then endAllMIDINotes sweeps the new one. Were the channel switched before the first
    // sweep, notes held on the old channel would keep sounding.
    ASSERT_EQ(sent.size(), 256u);
    expectSweep(sent, 0, 0x82, 0.0);
    expectSweep(sent, 128, c.offStatus, 0.0);
  }
}

// A refusal must leave no half-done change: same channel, same velocity, no sweep. The call itself
// still answers without an error, so the log line and its copy to the page are what tells the
// caller.
TEST(MidiOutput, AChannelOrVelocityOutOfRangeIsRefusedChangesNothingAndThePageIsTold) {
  struct Case {
    const char* method;
    const char* key;
    Json value;
    const char* refusal;
  };
  // The values sit just outside each range or far beyond it. 4294967298 is 2^32 + 2, which would
  // pass as channel 2 if it were cut to 32 bits before the range check, and 1e300 fits no integer
  // type. Velocity takes up to 255 here, though a MIDI data byte ends at 127; the limit for
  // sending is applied later.
  const std::vector<Case> cases = {
      {"setMidiChannel", "midiChannel", -1, "\"midiChannel\" must be a whole number 0-16, not -1"},
      {"setMidiChannel", "midiChannel", 17, "\"midiChannel\" must be a whole number 0-16, not 17"},
      {"setMidiChannel", "midiChannel", 4294967298ull, "not 4294967298"},
      {"setMidiChannel", "midiChannel", 1e300, "not 1e+300"},
      {"setMidiVelocity", "velocity", 256, "\"velocity\" must be a whole number 0-255, not 256"},
      {"setMidiVelocity", "velocity", -1, "not -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.value.dump());
    Rig rig;
    rig.call("setMidiOutput", {{"midiOutputIsOpen", true}});
    rig.call("setMidiChannel", {{"midiChannel", 5}});
    rig.call("setMidiVelocity", {{"velocity", 64}});
    rig.midi.clearSent();
    EXPECT_EQ(rig.call(c.method, {{c.key, c.value}}), Json());
    std::string told;
    // Finds the line that starts with the method's name and contains the expected reason. The
    // whole line is kept, because the page's event must carry exactly the same text.
    for (const auto& line : rig.t.lines.lines()) {
      if (line.rfind(std::string(c.method) + ": ", 0) == 0 &&
          line.find(c.refusal) != std::string::npos) {
        told = line;
      }
    }
    EXPECT_FALSE(told.empty()) << "a line that says why";
    // Compares the full list of events, so it also shows that the three setup calls told the page
    // nothing and that the refusal was told once.
    EXPECT_EQ(rig.t.events,
              (std::vector<Json>{
                  {{"plugin", "QuorelRuntime"}, {"event", "console"}, {"data", {{"line", told}}}}}))
        << "the page sees the same line";
    EXPECT_TRUE(rig.sent().empty()) << "no sweep for a refused channel";
    rig.call("startNote", {{"note", 60}});
    ASSERT_EQ(rig.sent().size(), 1u);
    // 0x94 is note-on (0x90) plus index 4, which is channel 5.
    EXPECT_EQ(rig.sent()[0].message, shortMessage(0x94, 60, 64)) << "channel 5, velocity 64 kept";
  }
}

// A defaulted option of another kind counts as absent: the default applies,
// without a word, as for any defaulted option.
TEST(MidiOutput, AMistypedChannelOrVelocityLetsItsDefaultApplySilently) {
  // None of these is a whole number, so they count as absent rather than out of range. 2.5 falls
  // in this group, while 1e300, a whole number too large for the range, is refused in the test
  // above.
  for (const Json& value : {Json("3"), Json(2.5), Json(true), Json(nullptr), Json::array()}) {
    SCOPED_TRACE(value.dump());
    Rig rig;
    rig.call("setMidiOutput", {{"midiOutputIsOpen", true}});
    rig.call("setMidiChannel", {{"midiChannel", 5}});
    rig.call("setMidiVelocity", {{"velocity", 64}});
    rig.midi.clearSent();
    rig.t.lines.clear();
    rig.call("setMidiChannel", {{"midiChannel", value}});
    rig.call("setMidiVelocity", {{"velocity", value}});
    const auto sweep = rig.sent();
    ASSERT_EQ(sweep.size(), 128u);
    expectSweep(sweep, 0, 0x84, 0.0);  // the channel in use before the change
    rig.midi.clearSent();
    rig.call("startNote", {{"note", 60}});
    ASSERT_EQ(rig.sent().size(), 1u);
    // Both defaults took effect: the channel went from 5 back to 1 and the velocity from 64 to
    // 110. Had the bad values been ignored outright, this would read 0x94 with 64.
    EXPECT_EQ(rig.sent()[0].message, shortMessage(0x90, 60, 110)) << "channel 1, velocity 110";
    for (const auto& line : rig.t.lines.lines()) {
      // rfind with position 0 matches at the start of the line and nowhere else, so npos means the
      // line does not begin with "setMidi".
      EXPECT_EQ(line.rfind("setMidi", 0), std::string::npos) << line;
    }
    EXPECT_TRUE(rig.t.events.empty());
  }
}

// Calls that are answered but do nothing say why, and the page hears the same
// line as the runtime's "console" event; a call that does its work says nothing
// to the page.
TEST(CallsThatDoNothing, ShowTheHostsLineToThePage) {
  struct Case {
    const char* method;
    Json options;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"setMidiChannel",
       {{"midiChannel", 17}},
       "setMidiChannel: \"midiChannel\" must be a whole number 0-16, not 17; channel unchanged"},
      {"play",
       {{"notes", {200}}, {"stopAllSounds", false}},
       "play: skipped 200, not a note number 0-127"},
      {"startNote",
       {{"note", 200}},
       "startNote: \"note\" must be a whole number 0-127; nothing played"},
      {"volume",
       {{"id", "loud"}, {"payload", 1}},
       "volume: no level named \"loud\" (instrument, click, master); nothing changed"},
  };
  // What the page heard: the lines of the runtime's console events.
  auto heard = [](const Rig& rig) {
    // Besides collecting the lines, this checks that each event came from the runtime's console,
    // so a stray event of another kind fails the case.
    std::vector<std::string> lines;
    for (const auto& e : rig.t.events) {
      EXPECT_EQ(e["plugin"], "QuorelRuntime");
      EXPECT_EQ(e["event"], "console");
      lines.push_back(e["data"].value("line", ""));
    }
    return lines;
  };
  auto contains = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Rig rig;
    rig.call(c.method, c.options);
    EXPECT_TRUE(rig.t.lines.contains(c.line));
    EXPECT_TRUE(contains(heard(rig), c.line));
  }

  // A chord while the sound loads is not played, and the page hears why.
  Rig rig;
  // No sound file is needed: the loading window opens on the call itself. Time does not move
  // before the play below, so the window is still open then.
  rig.call("loadSounds", {{"sound", "piano"}});
  rig.t.events.clear();
  rig.call("play", {{"notes", {60}}, {"stopAllSounds", false}});
  const std::string loading =
      "play: \"piano\" is still loading; chords are ignored until it is ready";
  EXPECT_TRUE(rig.t.lines.contains(loading));
  EXPECT_TRUE(contains(heard(rig), loading));

  // Work that is done tells the page nothing.
  Rig quiet;
  quiet.call("setMidiOutput", {{"midiOutputIsOpen", true}});  // a MIDI system is there
  quiet.call("observeMidiInput");
  quiet.call("setMidiChannel", {{"midiChannel", 3}});
  quiet.call("setMidiVelocity", {{"velocity", 100}});
  quiet.call("volume", {{"id", "master"}, {"payload", 0.5}});
  EXPECT_TRUE(quiet.t.events.empty());
}

// Three rules meet here. With setMidiVelocity not called, notes go out at 90; called without a
// value, it stores 110; and a stored value is held within 1 to 127 on sending, so 0 becomes 1 and
// 255 becomes 127. The lower bound matters because MIDI reads a note-on with velocity 0 as a
// note-off.
TEST(MidiOutput, NotesGoOutWithTheStoredVelocityWithin1To127) {
  struct Case {
    std::optional<int> stored;  // nothing: setMidiVelocity never called
    bool present;
    std::uint8_t sent;
  };
  for (const Case c : {Case{{}, false, 90}, Case{{}, true, 110}, Case{0, true, 1},
                       Case{64, true, 64}, Case{127, true, 127}, Case{255, true, 127}}) {
    // -1 labels both cases without a stored number; the expected velocity tells them apart, 90 or
    // 110.
    SCOPED_TRACE(c.stored ? *c.stored : -1);
    Rig rig;
    rig.call("setMidiOutput", {{"midiOutputIsOpen", true}});
    if (c.present) {
      rig.call("setMidiVelocity", c.stored ? Json{{"velocity", *c.stored}} : Json::object());
    }
    rig.call("startNote", {{"note", 72}});
    ASSERT_EQ(rig.sent().size(), 1u);
    EXPECT_EQ(rig.sent()[0].message, shortMessage(0x90, 72, c.sent));
  }
}

// Note 67 is in both chords, so its note-off at 1.5 has to come before its new note-on at the same
// time. The final stop sends two note-offs, for 62 and 67, not a sweep of 128.
TEST(MidiOutput, AChordGoesOutAtItsTimeAndAStopEndsOnlyItsNotes) {
  Rig rig;
  rig.call("setMidiOutput", {{"midiOutputIsOpen", true}});
  rig.call("setMidiChannel", {{"midiChannel", 2}});
  rig.midi.clearSent();
  rig.t.clock.advance(1.0);
  rig.call("play", {{"notes", {60, 64, 67}}, {"stopAllSounds", false}});
  rig.t.clock.advance(0.5);
  rig.call("play", {{"notes", {62, 67}}, {"stopAllSounds", true}});
  rig.t.clock.advance(0.5);
  rig.call("stop");

  std::vector<std::pair<std::vector<std::uint8_t>, double>> heard;
  for (const auto& s : rig.sent()) {
    // Reduces each message to its three bytes and its time, so that one comparison covers content,
    // order and timing together.
    heard.push_back({{s.message.bytes[0], s.message.bytes[1], s.message.bytes[2]}, s.at});
  }
  using Heard = decltype(heard);
  EXPECT_EQ(heard, (Heard{
                       {{0x91, 60, 90}, 1.0},
                       {{0x91, 64, 90}, 1.0},
                       {{0x91, 67, 90}, 1.0},
                       // The second chord silences the first, then sounds.
                       {{0x81, 60, 0}, 1.5},
                       {{0x81, 64, 0}, 1.5},
                       {{0x81, 67, 0}, 1.5},
                       {{0x91, 62, 90}, 1.5},
                       {{0x91, 67, 90}, 1.5},
                       {{0x81, 62, 0}, 2.0},
                       {{0x81, 67, 0}, 2.0},
                   }));
}

// The clock stands still, so all three messages carry the same time and their order alone decides
// what a synth hears. A note-off placed after the second note-on would cut the new note short.
TEST(MidiOutput, ANoteStruckAgainEndsBeforeItSoundsAgain) {
  Rig rig;
  rig.call("setMidiOutput", {{"midiOutputIsOpen", true}});
  rig.call("play", {{"notes", {60}}, {"stopAllSounds", false}});
  rig.call("play", {{"notes", {60}}, {"stopAllSounds", false}});
  const auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].message, shortMessage(0x90, 60, 90));
  EXPECT_EQ(sent[1].message, shortMessage(0x80, 60, 0));
  EXPECT_EQ(sent[2].message, shortMessage(0x90, 60, 90));
}

TEST(MidiOutput, AStrummedChordGoesOutOnTheStrumsTimes) {
  Rig rig;
  rig.call("setMidiOutput", {{"midiOutputIsOpen", true}});
  rig.call("loadSounds", {{"sound", "guitar-acoustic"}});  // strums, whether it loads or not
  // A chord is ignored while a sound loads, and that window lasts a second. Moving 1.1 s through
  // the queue runs the task that ends it, so the chord below is played.
  rig.t.queue.advance(1.1);
  rig.midi.clearSent();
  const double start = rig.t.clock.now();
  rig.call("play", {{"notes", {40, 45, 50}}, {"stopAllSounds", false}});
  rig.t.queue.advance(0.2);
  const auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].message.bytes[0], 0x90);
    // Strummed notes are 25 ms apart: start, start + 0.025 and start + 0.05. 0.025 has no exact
    // binary form, hence the comparison with a small tolerance.
    EXPECT_DOUBLE_EQ(sent[i].at, start + 0.025 * static_cast<double>(i)) << i;
  }
}

// Notes played before the output opens are not kept for later: after opening, the count of two
// covers just the second press and release.
TEST(MidiOutput, KeyboardNotesGoOutAndNothingGoesOutWhileClosed) {
  Rig rig;
  rig.call("startNote", {{"note", 72}});
  rig.call("endNote", {{"note", 72}});
  EXPECT_TRUE(rig.sent().empty()) << "never opened";
  rig.call("setMidiOutput", {{"midiOutputIsOpen", true}});
  rig.t.clock.advance(0.25);
  rig.call("startNote", {{"note", 72}});
  rig.t.clock.advance(0.25);
  rig.call("endNote", {{"note", 72}});
  auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].message, shortMessage(0x90, 72, 90));
  EXPECT_EQ(sent[0].at, 0.25);
  EXPECT_EQ(sent[1].message, shortMessage(0x80, 72, 0));
  EXPECT_EQ(sent[1].at, 0.5);

  rig.call("setMidiOutput", {{"midiOutputIsOpen", false}});
  // Closing has sent its sweep, which would otherwise hide whether the calls below send anything.
  rig.midi.clearSent();
  rig.call("play", {{"notes", {60, 64}}, {"stopAllSounds", true}});
  rig.call("startNote", {{"note", 72}});
  EXPECT_TRUE(rig.sent().empty()) << "closed";
}

// The note starts on beat 1 and lasts one beat, so at half a second a beat it begins at 0.5 s and
// ends at 1.0 s. Running for 1.2 s covers both and stops before the song's end at beat 4, which is
// 2.0 s. Times are measured from the moment before play.
TEST(MidiOutput, TheSongsNotesGoOutOnTheirBeats) {
  Rig rig;
  rig.call("initPlayer");
  rig.call("setMidiOutput", {{"midiOutputIsOpen", true}});
  // 120 beats a minute: beat 1 is at 0.5 s.
  std::ofstream(rig.t.dir / "caches" / "song.mid", std::ios::binary)
      << MidiBytes().note(1, 1, 62).endAt(4).bytes();
  auto prepared = rig.t.call("QuorelSequencer", "prepare",
                             {{"midiFileName", "song.mid"}, {"timeSignature", {4, 4}}});
  ASSERT_EQ(prepared.result(), Json({{"success", true}}));
  rig.midi.clearSent();
  const double start = rig.t.clock.now();
  rig.t.call("QuorelSequencer", "play");
  rig.t.queue.advance(1.2);
  std::vector<std::pair<midi::ShortMessage, double>> notes;
  for (const auto& s : rig.sent()) notes.push_back({s.message, s.at - start});
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].first, shortMessage(0x90, 62, 90));
  EXPECT_NEAR(notes[0].second, 0.5, 1e-9);
  EXPECT_EQ(notes[1].first, shortMessage(0x80, 62, 0));
  EXPECT_NEAR(notes[1].second, 1.0, 1e-9);
}

TEST(MidiOutput, TheStoredFlagReopensTheOutputWhenTheNextLaunchInitialisesTheEngine) {
  auto defaults = std::make_shared<MemoryLocalDefaults>();
  {
    // The inner block ends the first launch before the second begins; what survives is the shared
    // store.
    Rig first(defaults);
    first.call("setMidiOutput", {{"midiOutputIsOpen", true}});
  }
  Rig second(defaults);
  EXPECT_TRUE(second.midi.virtualOutputPorts().empty()) << "nothing before the engine starts";
  second.call("initPlayer");
  EXPECT_EQ(second.midi.virtualOutputPorts(), std::vector<std::string>{"Quorel MIDI-OUT"});
  second.call("startNote", {{"note", 60}});
  EXPECT_EQ(second.sent().size(), 1u) << "open: the note goes out";

  // Written straight into the store, so the third launch finds a false flag without a closing
  // call. This shows that initPlayer acts on the flag's value and does not open the output just
  // because the key exists.
  defaults->setBool("midiOutputIsOpen", false);
  Rig third(defaults);
  third.call("initPlayer");
  EXPECT_TRUE(third.midi.virtualOutputPorts().empty());
}

// ---- Input ----

TEST(MidiInput, NotificationsReachThePageOnlyAfterObserveAndOncePerRegistration) {
  Rig rig;
  rig.t.notifications.post("quorel-midi-in", nullptr, {{"note", 60}});
  EXPECT_TRUE(rig.events("quorel-midi-in").empty());
  rig.call("observeMidiInput");
  rig.t.notifications.post("quorel-midi-in", nullptr, {{"note", 60}});
  EXPECT_EQ(rig.events("quorel-midi-in"), (std::vector<Json>{{{"notes", {{"note", 60}}}}}));
  // Observing again adds a second registration, so the next post reaches the page twice: one event
  // from before plus two makes three. The MIDI port is different and is made once however often
  // the page asks.
  rig.call("observeMidiInput");
  rig.t.notifications.post("quorel-midi-in");
  EXPECT_EQ(rig.events("quorel-midi-in").size(), 3u);
  EXPECT_EQ(rig.events("quorel-midi-in").back(), Json({{"notes", Json::object()}}));
  EXPECT_EQ(rig.midi.inputs, std::vector<std::string>{"Quorel MIDI-IN"}) << "one port";
}

// All cases share one Rig and their order matters, because a note-off is forwarded when its
// note-on was. The note-off for 60 passes thanks to the case before it, and the one for 62 has no
// such start and is dropped.
TEST(MidiInput, AKeyboardsMessagesReachThePageAsDocumentedPayloads) {
  Rig rig;
  EXPECT_FALSE(rig.midi.hasInputHandler()) << "no port before the page asks";
  rig.call("observeMidiInput");
  struct Case {
    midi::ShortMessage message;
    Json payload;  // null: not forwarded
  };
  // Channel is the low four bits of the status plus 1, so 0x9F is channel 16. A note-on with
  // velocity 0 is reported as a noteOff. Pitch bend joins two 7-bit halves, low first, and centres
  // them: bytes 0 and 64 give 64 * 128 - 8192 = 0, and 127 and 127 give 16383 - 8192 = 8191.
  const std::vector<Case> cases = {
      {shortMessage(0x90, 60, 100),
       {{"type", "noteOn"}, {"channel", 1}, {"note", 60}, {"velocity", 100}}},
      {shortMessage(0x80, 60, 64),
       {{"type", "noteOff"}, {"channel", 1}, {"note", 60}, {"velocity", 64}}},
      {shortMessage(0x9F, 61, 1),
       {{"type", "noteOn"}, {"channel", 16}, {"note", 61}, {"velocity", 1}}},
      {shortMessage(0x9F, 61, 0),
       {{"type", "noteOff"}, {"channel", 16}, {"note", 61}, {"velocity", 0}}},
      {shortMessage(0x80, 62, 0), nullptr},  // its note-on never reached the page
      {shortMessage(0xB3, 64, 127),
       {{"type", "controlChange"}, {"channel", 4}, {"controller", 64}, {"value", 127}}},
      {shortMessage(0xE0, 0, 0), {{"type", "pitchBend"}, {"channel", 1}, {"value", -8192}}},
      {shortMessage(0xE1, 0, 64), {{"type", "pitchBend"}, {"channel", 2}, {"value", 0}}},
      {shortMessage(0xE1, 127, 127), {{"type", "pitchBend"}, {"channel", 2}, {"value", 8191}}},
      {shortMessage(0xA0, 60, 10), nullptr},  // aftertouch
      {{{0xC0, 5, 0}, 2}, nullptr},           // program change
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    rig.t.events.clear();
    rig.midi.play({c.message});
    if (c.payload.is_null()) {
      EXPECT_TRUE(rig.events("quorel-midi-in").empty());
    } else {
      EXPECT_EQ(rig.events("quorel-midi-in"), (std::vector<Json>{{{"notes", c.payload}}}));
    }
  }
}

TEST(MidiInput, AFloodIsCoalescedAndRateLimitedAndEveryForwardedNoteEnds) {
  Rig rig;
  rig.call("observeMidiInput");

  // A sweep of the mod wheel and the volume in one arrival: their last values.
  std::vector<midi::ShortMessage> wheel;
  // A thousand messages in one arrival for two controllers shrink to two events. The last values
  // are 499 % 128 = 115 for controller 1 and 1497 % 128 = 89 for controller 7.
  for (int i = 0; i < 500; ++i) {
    wheel.push_back(shortMessage(0xB0, 1, static_cast<std::uint8_t>(i % 128)));
    wheel.push_back(shortMessage(0xB0, 7, static_cast<std::uint8_t>((i * 3) % 128)));
  }
  rig.midi.play(wheel);
  EXPECT_EQ(
      rig.events("quorel-midi-in"),
      (std::vector<Json>{
          {{"notes",
            {{"type", "controlChange"}, {"channel", 1}, {"controller", 1}, {"value", 499 % 128}}}},
          {{"notes",
            {{"type", "controlChange"},
             {"channel", 1},
             {"controller", 7},
             {"value", (499 * 3) % 128}}}},
      }));

  // A thousand note-ons at once: the burst gets through, the rest is dropped
  // and told once.
  rig.t.clock.advance(10.0);
  rig.t.events.clear();
  std::vector<midi::ShortMessage> flood, ends;
  // Note and channel together differ for each i: i = 130 gives channel index 1 and note 2, so
  // status 0x91. With no repeats to merge, the limit alone decides how many get through.
  for (int i = 0; i < 1000; ++i) {
    flood.push_back(shortMessage(static_cast<std::uint8_t>(0x90 | (i / 128 % 16)),
                                 static_cast<std::uint8_t>(i % 128), 100));
    ends.push_back(shortMessage(static_cast<std::uint8_t>(0x80 | (i / 128 % 16)),
                                static_cast<std::uint8_t>(i % 128), 0));
  }
  rig.midi.play(flood);
  // The burst is capped at 64: ten idle seconds did not save up more. The other 1000 - 64 = 936
  // are what the log line counts.
  EXPECT_EQ(rig.events("quorel-midi-in").size(), 64u);
  EXPECT_TRUE(
      rig.t.lines.contains("MIDI input: 936 messages dropped, more at once than the page is sent"));

  // The ends all arrive: only the 64 the page saw a start of are forwarded.
  rig.t.events.clear();
  rig.midi.play(ends);
  const auto forwardedEnds = rig.events("quorel-midi-in");
  // No time has passed since the flood used up the budget, yet 64 note-offs get through. Ends of
  // forwarded notes are exempt from the limit, or a note the page had started could hang. They are
  // the first 64 of the flood, notes 0 to 63 on channel 1, in order.
  ASSERT_EQ(forwardedEnds.size(), 64u);
  for (std::size_t i = 0; i < forwardedEnds.size(); ++i) {
    EXPECT_EQ(forwardedEnds[i]["notes"]["type"], "noteOff");
    EXPECT_EQ(forwardedEnds[i]["notes"]["note"], i);
  }

  // A quarter of a second later the budget has refilled by 50.
  rig.t.clock.advance(0.25);
  rig.t.events.clear();
  rig.midi.play(flood);
  // 50 in a quarter of a second is a rate of 200 a second. The full 50 also shows that the 64
  // note-offs before it were not charged to the budget.
  EXPECT_EQ(rig.events("quorel-midi-in").size(), 50u);
}

// Messages the MIDI system's side could not hold are told in the same line as
// the page's, and each drop once.
TEST(MidiInput, DropsBeforeTheHandlerAreToldWithTheRestOnce) {
  Rig rig;
  rig.call("observeMidiInput");
  // Stands for messages lost before the plugin's handler was called. The note played next does
  // reach the page, so the 7 in the log come from this count alone.
  rig.midi.droppedBeforeHandler = 7;
  rig.midi.play({shortMessage(0x90, 60, 100)});
  EXPECT_TRUE(
      rig.t.lines.contains("MIDI input: 7 messages dropped, more at once than the page is sent"));
  rig.t.lines.clear();
  rig.t.clock.advance(2.0);
  rig.midi.play({shortMessage(0x80, 60, 0)});
  // The second arrival brings no new drops, so the seven must not be told again, even two seconds
  // later.
  EXPECT_TRUE(rig.t.lines.lines().empty());
}

}  // namespace
}  // namespace quorel::testing
