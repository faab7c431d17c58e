// The player on the virtual clock: every event reaches its destination when it
// is due, stamped with its due time, across tempo changes and loop seams.

#include "platform/sequencer/player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "platform/midi/midi_file.h"

namespace quorel::sequencer {
namespace {

struct Received {
  std::uint8_t status, data1;
  double at;       // the stamp
  double arrived;  // the clock when it came
  std::vector<std::uint8_t> sysex = {};
};

class Recorder final : public MidiDestination {
 public:
  explicit Recorder(const Clock& clock) : clock_(clock) {}
  void receiveMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t,
                   audio::DueTime at) override {
    EXPECT_TRUE(at.onStream()) << "a song plays on the engine's frames";
    messages.push_back({status, data1, at.seconds, clock_.now()});
  }
  void receiveSysEx(std::span<const std::uint8_t> body, audio::DueTime at) override {
    EXPECT_TRUE(at.onStream());
    messages.push_back({0xF0, 0, at.seconds, clock_.now(), {body.begin(), body.end()}});
  }
  std::vector<double> noteOnTimes() const {
    std::vector<double> times;
    for (const auto& m : messages) {
      if ((m.status & 0xF0) == 0x90) times.push_back(m.at);
    }
    return times;
  }
  std::vector<Received> messages;

 private:
  const Clock& clock_;
};

struct PlayerTest : ::testing::Test {
  VirtualClock clock;
  ManualMainQueue queue{clock};
  Sequence sequence;
  Recorder out{clock};
  // Offline the stream is the clock.
  audio::StreamClock stream{clock};
  Player player{sequence, queue, stream};

  Track& trackOfQuarterNotes(int count, double duration = 0.5) {
    Track& track = sequence.newTrack("song");
    for (int i = 0; i < count; ++i) track.addNote(60 + i, 100, i, duration, 0);
    track.setDestination(&out);
    return track;
  }
};

TEST_F(PlayerTest, EventsArriveWhenDueStampedWithTheirTimeAcrossATempoChange) {
  // 120 BPM for two beats, then 60 BPM.
  sequence.setTempoMap(TempoMap({{2.0, 1000000.0}}));
  trackOfQuarterNotes(4);
  clock.set(10.0);
  player.start();
  queue.runUntil(20.0);
  EXPECT_EQ(out.noteOnTimes(), (std::vector<double>{10.0, 10.5, 11.0, 12.0}));
  for (const auto& m : out.messages) EXPECT_EQ(m.arrived, m.at);
  // Each note ends half a beat later: 0.25 s at 120 BPM, 0.5 s at 60.
  ASSERT_EQ(out.messages.size(), 8u);
  EXPECT_EQ(out.messages[1].status, 0x80);
  EXPECT_DOUBLE_EQ(out.messages[1].at, 10.25);
  EXPECT_DOUBLE_EQ(out.messages.back().at, 12.5);
}

TEST_F(PlayerTest, ASystemExclusiveMessageArrivesWithItsBytesInItsPlaceAmongTheNotes) {
  Track& track = trackOfQuarterNotes(2);
  const std::vector<std::uint8_t> tuning = {0x7F, 0x7F, 0x08, 0x08, 0x03, 0x7F, 0x7F,
                                            0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,
                                            0x40, 0x40, 0x40, 0x40, 0x72};
  ASSERT_TRUE(track.addSysEx(1.0, tuning));
  // A dump longer than any instrument reads is not kept.
  EXPECT_FALSE(track.addSysEx(1.5, std::vector<std::uint8_t>(audio::kMaxSysExBytes + 1, 0x10)));
  player.start();
  queue.runUntil(5.0);
  ASSERT_EQ(out.messages.size(), 5u);
  // After the note of beat 1, which was there first, and before its end.
  EXPECT_EQ(out.messages[2].status, 0x90);
  EXPECT_EQ(out.messages[2].data1, 61);
  const Received& sysex = out.messages[3];
  EXPECT_EQ(sysex.status, 0xF0);
  EXPECT_DOUBLE_EQ(sysex.at, 0.5);
  EXPECT_EQ(sysex.arrived, sysex.at);
  EXPECT_EQ(sysex.sysex, tuning);
}

TEST_F(PlayerTest, ALoopThatIsNotAWholeNumberOfBeatsRepeatsWithoutASeam) {
  // Ten clicks in a loop of 10.7 beats at 120 BPM: a pass is 5.35 s.
  trackOfQuarterNotes(10, 0.1);
  sequence.setLength(10.7);
  sequence.enableLooping();
  player.start();
  queue.runUntil(3 * 5.35 - 0.01);
  const auto times = out.noteOnTimes();
  ASSERT_EQ(times.size(), 30u);
  for (int pass = 0; pass < 3; ++pass) {
    for (int beat = 0; beat < 10; ++beat) {
      EXPECT_NEAR(times[static_cast<std::size_t>(pass * 10 + beat)], pass * 5.35 + beat * 0.5,
                  1e-9);
    }
  }
  // The position counts every pass.
  EXPECT_NEAR(player.currentTime(), (3 * 5.35 - 0.01) * 2, 1e-9);
}

TEST_F(PlayerTest, ANoteLongerThanTheLoopEndsAtTheSeam) {
  Track& track = sequence.newTrack("long");
  track.addNote(60, 100, 3.0, 4.0, 2);
  track.setDestination(&out);
  sequence.setLength(4.0);
  sequence.enableLooping();
  player.start();
  queue.runUntil(3.6);
  ASSERT_GE(out.messages.size(), 3u);
  EXPECT_EQ(out.messages[0].status, 0x92);
  EXPECT_DOUBLE_EQ(out.messages[0].at, 1.5);
  EXPECT_EQ(out.messages[1].status, 0x82);
  EXPECT_DOUBLE_EQ(out.messages[1].at, 2.0);  // the seam, not beat 7
  EXPECT_DOUBLE_EQ(out.messages[2].at, 3.5);  // struck again in the second pass
}

TEST_F(PlayerTest, StopEndsSoundingNotesKeepsTheTimeAndSendsNothingMore) {
  trackOfQuarterNotes(8, 1.0);
  player.start();
  queue.runUntil(1.25);  // beat 2.5: the note of beat 2 sounds
  player.stop();
  const std::size_t sent = out.messages.size();
  EXPECT_EQ(out.messages.back().status, 0x80);
  EXPECT_DOUBLE_EQ(out.messages.back().at, 1.25);
  EXPECT_FALSE(player.isPlaying());
  EXPECT_DOUBLE_EQ(player.currentTime(), 2.5);
  queue.runUntil(10.0);
  EXPECT_EQ(out.messages.size(), sent);
  EXPECT_DOUBLE_EQ(player.currentTime(), 2.5);

  // Playing again goes on from there: beat 3 is half a beat away.
  player.start();
  queue.runUntil(10.3);
  EXPECT_DOUBLE_EQ(out.noteOnTimes().back(), 10.25);
}

TEST_F(PlayerTest, StartingFromAPositionSkipsWhatCameBefore) {
  trackOfQuarterNotes(8);
  player.setTime(5.0);
  player.start();
  queue.runUntil(0.9);
  EXPECT_EQ(out.noteOnTimes(), (std::vector<double>{0.0, 0.5}));
  EXPECT_EQ(out.messages.front().data1, 65);
}

TEST_F(PlayerTest, ASecondStartChangesNothing) {
  trackOfQuarterNotes(2);
  player.start();
  clock.set(0.25);
  player.start();
  queue.runUntil(5.0);
  EXPECT_EQ(out.noteOnTimes(), (std::vector<double>{0.0, 0.5}));
}

TEST(SequenceFromAFile, PairsNotesAndEndsUnfinishedOnesWithTheirTrack) {
  // Format 0, 96 ticks a beat: C4 from 0 to 96, E4 from 96 never ended, track
  // ends at 384.
  const std::vector<std::uint8_t> bytes = {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,   0,
                                           0,    1,    0,    96,   'M',  'T',  'r',  'k',  0,   0,
                                           0,    17,   0x00, 0x90, 60,   100,  0x60, 0x80, 60,  0,
                                           0x00, 0x90, 64,   90,   0x82, 0x20, 0xFF, 0x2F, 0x00};
  auto file = midi::parseMidiFile(bytes, "two.mid");
  ASSERT_TRUE(file) << file.error;
  Sequence sequence;
  sequence.loadMidiFile(*file.file);
  ASSERT_EQ(sequence.trackCount(), 1u);
  const auto& events = sequence.track(0).events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_DOUBLE_EQ(events[0].duration, 1.0);
  EXPECT_DOUBLE_EQ(events[1].beat, 1.0);
  EXPECT_DOUBLE_EQ(events[1].duration, 3.0);
  EXPECT_DOUBLE_EQ(sequence.length(), 4.0);
}

}  // namespace
}  // namespace quorel::sequencer
