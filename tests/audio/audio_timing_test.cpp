// Where stamped notes land in real time: the engine reads the clock at every
// block, and notes sent by late-running tasks still land a constant latency
// after their due times, on their own samples.

#include <random>

#include "audio_test_support.h"
#include "platform/audio/graph/audio_engine.h"
#include "platform/audio/instruments/system_sampler.h"

namespace quorel::testing {
namespace {

using namespace quorel::audio;

// A real-time device played by the test: each pull() is one callback of a
// 256-frame period, on the test's thread.
class ScriptedDevice final : public OutputDriver {
 public:
  static constexpr std::uint32_t kPeriod = 256;

  std::optional<std::string> start(RenderSource& source, const RenderFormat& wanted) override {
    source.prepareRender(wanted, {.periodFrames = kPeriod});
    source_ = &source;
    return std::nullopt;
  }
  void stop() override { source_ = nullptr; }
  bool isRunning() const override { return source_ != nullptr; }
  std::string describe() const override { return "scripted device"; }

  void pull() {
    float left[kPeriod], right[kPeriod];
    source_->render(left, right, kPeriod);
    out.insert(out.end(), left, left + kPeriod);
  }
  // The device plays a period without asking for it (an overrun) and says so
  // before the next callback.
  void overrun() {
    skipped += kPeriod;
    source_->discontinuity();
  }
  std::vector<float> out;
  std::size_t skipped = 0;  // frames the device played that were never rendered

 private:
  RenderSource* source_ = nullptr;
};

// A click sampler whose every note is a constant 0.5 at unity pitch, driven by
// the scripted device on a virtual clock that the test sets at each callback.
class RealTimeTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    writeWav(dir / "dc.wav", dc(0.5f, 2.0), 60);
    auto file = AudioFile::openForReading(dir / "dc.wav");
    ASSERT_TRUE(std::holds_alternative<AudioFile>(file));
    ASSERT_FALSE(sampler.loadAudioFiles({std::get<AudioFile>(file)}));
    engine.setOutputNode(&sampler);
    ASSERT_FALSE(engine.start());
  }

  // One callback: `late` seconds after its period's start on the device clock,
  // which began at clock time `origin` and runs `drift` slower than ours. `before` runs first, at
  // the callback's time: what tasks have sent by then.
  template <class Before>
  void callback(double late, Before before) {
    const double nominal =
        origin + static_cast<double>(device.out.size() + device.skipped) / kRate * (1.0 + drift);
    clock.set(nominal + late);
    before();
    device.pull();
  }
  void callback(double late) {
    callback(late, [] {});
  }
  // The frame that clock time t falls on had every callback come on time.
  double nominalFrame(double t) const {
    return (t - origin) * kRate - static_cast<double>(device.skipped);
  }

  std::vector<std::size_t> onsets() const {
    std::vector<std::size_t> found;
    for (std::size_t f = 1; f < device.out.size(); ++f) {
      if (device.out[f] - device.out[f - 1] > 0.25f) found.push_back(f);
    }
    return found;
  }

  TempDir dir;
  VirtualClock clock{100.0};
  const double origin = 100.0;
  double drift = 0.0;
  ScriptedDevice device;
  SystemSampler sampler{"timing"};
  AudioEngine engine{device, clock, {kRate, 1024}, 0.004};
};

TEST_F(RealTimeTiming, AStrumSentByLateTasksLandsOneLatencyAfterItsDueTimesToTheSample) {
  EXPECT_DOUBLE_EQ(engine.outputLatencyFrames(), 256 + 0.004 * kRate);
  std::mt19937 random(3);
  std::uniform_real_distribution<double> callbackLate(0.0, 0.003), taskLate(0.0, 0.0035);
  // The first stretch lets the engine see how early callbacks can come.
  for (int i = 0; i < 400; ++i) callback(callbackLate(random));
  const double due = clock.now() + 0.0123;
  const double dues[] = {due, due + 0.025, due + 0.05};
  double sendAt[3];
  for (int i = 0; i < 3; ++i) sendAt[i] = dues[i] + taskLate(random);
  int sent = 0;
  for (int i = 0; i < 100; ++i) {
    // A task that ran (late) before this callback sends its note stamped with
    // its due time, not with the time it ran.
    callback(callbackLate(random), [&] {
      while (sent < 3 && sendAt[sent] <= clock.now()) {
        sampler.startNote(60 + sent, 127, 0, dues[sent]);
        ++sent;
      }
    });
  }
  const std::vector<std::size_t> found = onsets();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_NEAR(static_cast<double>(found[1] - found[0]), 1200.0, 1.0);
  EXPECT_NEAR(static_cast<double>(found[2] - found[0]), 2400.0, 1.0);
  // The delay from due time to sound is the latency, less the earliest
  // callback's lateness, which the engine cannot tell from the clock.
  EXPECT_NEAR(static_cast<double>(found[0]) - nominalFrame(due), engine.outputLatencyFrames(),
              0.0002 * kRate);
}

TEST_F(RealTimeTiming, NotesStampedOnTheStreamKeepTheirSpacingToTheSampleAsTheDeviceDrifts) {
  // A device clock 200 ppm slow and callbacks that jitter: where clock times
  // fall on the frames moves by ten frames over the second the notes span.
  drift = 200e-6;
  std::mt19937 random(5);
  std::uniform_real_distribution<double> callbackLate(0.0, 0.003);
  for (int i = 0; i < 400; ++i) callback(callbackLate(random));
  const StreamClock& stream = engine.streamClock();
  // The clock stands at the last callback's time: its block's first frame.
  const std::size_t streamNowAt = device.out.size() - ScriptedDevice::kPeriod;
  const double first = stream.now() + 0.01;
  const double dues[] = {first, first + 0.5, first + 1.0, first + 1.025};
  int sent = 0;
  for (int i = 0; i < 250; ++i) {
    callback(callbackLate(random), [&] {
      while (sent < 4 && dues[sent] <= stream.now()) {
        sampler.startNote(60 + sent, 127, 0, DueTime::stream(dues[sent]));
        ++sent;
      }
    });
  }
  const std::vector<std::size_t> found = onsets();
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[1] - found[0], 24000u);
  EXPECT_EQ(found[2] - found[0], 48000u);
  EXPECT_EQ(found[3] - found[0], 49200u);
  // A note due on the stream now sounds one latency on, as one due on the clock
  // now does (less that callback's lateness, which the engine cannot tell).
  EXPECT_NEAR(static_cast<double>(found[0] - streamNowAt),
              0.01 * kRate + engine.outputLatencyFrames(), 0.003 * kRate);
}

TEST_F(RealTimeTiming, LostOutputOrAClockJumpRestartsTheMapInsteadOfDelayingNotes) {
  for (int i = 0; i < 100; ++i) callback(0.0);
  // A second of output lost: the clock runs on, the frames do not.
  clock.set(clock.now() + 1.0);
  sampler.startNote(60, 127, 0, clock.now());
  const std::size_t sent = device.out.size();
  for (int i = 0; i < 10; ++i) {
    device.pull();
    clock.set(clock.now() + ScriptedDevice::kPeriod / kRate);
  }
  const std::vector<std::size_t> found = onsets();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_LE(found[0] - sent, 2 * ScriptedDevice::kPeriod) << "within one latency, not a second";
}

TEST_F(RealTimeTiming, AStampInThePastSoundsAtTheStartOfTheNextBlock) {
  for (int i = 0; i < 10; ++i) callback(0.0);
  sampler.startNote(60, 127, 0, clock.now() - 1.0);
  const std::size_t sent = device.out.size();
  callback(0.0);
  const std::vector<std::size_t> found = onsets();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], sent);
}

// ---- Live events: the margin that the stream's lateness makes safe ----

TEST_F(RealTimeTiming, OnAQuietStreamALiveNoteLandsOnePeriodAndTheFloorAfterItsStamp) {
  for (int i = 0; i < 50; ++i) callback(0.0);
  EXPECT_DOUBLE_EQ(engine.liveMarginSeconds(), kLiveMarginFloorSeconds);
  EXPECT_DOUBLE_EQ(engine.liveLatencyFrames(), 256 + kLiveMarginFloorSeconds * kRate);
  // Sent between two callbacks, a millisecond after the last one.
  const double stamp = clock.now() + 0.001;
  clock.set(stamp);
  sampler.startNote(60, 127, 0, DueTime::live(stamp));
  for (int i = 0; i < 3; ++i) callback(0.0);
  const std::vector<std::size_t> found = onsets();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(static_cast<double>(found[0]), nominalFrame(stamp) + engine.liveLatencyFrames(), 1.0)
      << "on its own frame inside the block, not at the block's start";
  EXPECT_LT(static_cast<double>(found[0]),
            nominalFrame(stamp) + engine.outputLatencyFrames() - 0.003 * kRate)
      << "well ahead of where the timers' margin puts a note";
}

TEST_F(RealTimeTiming, HoweverLateCallbacksComeLiveNotesSentAtOnceLandOnTheirFramesAtTheFloor) {
  // Callbacks up to 3 ms late, each a reading the live notes are placed by;
  // notes sent at any moment between them, by senders that do not dawdle.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> callbackLate(0.0, 0.003), when(0.0, 1.0);
  for (int i = 0; i < 100; ++i) callback(callbackLate(random));
  std::vector<double> stamps;
  for (int i = 0; i < 40; ++i) {
    const double late = callbackLate(random);
    const double previous = clock.now();
    const double next =
        origin + static_cast<double>(device.out.size() + device.skipped) / kRate + late;
    const double stamp = previous + (next - previous) * when(random);
    const std::size_t rendered = device.out.size();
    clock.set(stamp);
    sampler.startNote(40 + i, 127, 0, DueTime::live(stamp));
    stamps.push_back(stamp);
    callback(late);
    for (int k = 0; k < 10; ++k) callback(callbackLate(random));
    const std::vector<std::size_t> found = onsets();
    ASSERT_EQ(found.size(), stamps.size());
    EXPECT_GE(found.back(), rendered) << "never in a block already rendered";
    // One period and the floor after its stamp, less the lateness of the
    // earliest callback of the window, which the engine cannot tell.
    const double delay = static_cast<double>(found.back()) - nominalFrame(stamp);
    EXPECT_LE(delay, 256 + kLiveMarginFloorSeconds * kRate + 1.0);
    EXPECT_GE(delay, 256 + kLiveMarginFloorSeconds * kRate - 0.003 * kRate);
    sampler.stopNote(40 + i, 0, DueTime::live(clock.now()));
    for (int k = 0; k < 10; ++k) callback(callbackLate(random));
  }
  EXPECT_DOUBLE_EQ(engine.liveMarginSeconds(), kLiveMarginFloorSeconds)
      << "no note ever came too late";
  EXPECT_GT(engine.callbackLatenessSeconds(), 0.002);
}

TEST_F(RealTimeTiming, ALiveNoteTooLateForItsBlockSoundsAtTheNextAndRaisesTheMarginForTheNextOne) {
  for (int i = 0; i < 50; ++i) callback(0.0);
  // Stamped 2 ms before a callback, but queued only once that callback has
  // rendered: its frame lay in the block just rendered.
  struct Sent {
    std::size_t blockAfter;  // the first frame of the block that took it
    double wanted;           // its own frame, by the margin in force when it was sent
  };
  auto sendLate = [&](int note) {
    const double stamp = clock.now() + ScriptedDevice::kPeriod / kRate - 0.002;
    const double wanted = nominalFrame(stamp) + engine.liveLatencyFrames();
    callback(0.0);
    const std::size_t next = device.out.size();
    callback(0.0, [&] { sampler.startNote(note, 127, 0, DueTime::live(stamp)); });
    for (int i = 0; i < 3; ++i) callback(0.0);
    return Sent{next, wanted};
  };
  const Sent first = sendLate(60);
  const Sent second = sendLate(62);
  const std::vector<std::size_t> found = onsets();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_LT(first.wanted, static_cast<double>(first.blockAfter)) << "the first came too late";
  EXPECT_EQ(found[0], first.blockAfter) << "never in a block already rendered";
  EXPECT_GT(engine.liveMarginSeconds(), kLiveMarginFloorSeconds + 0.0015);
  EXPECT_GE(second.wanted, static_cast<double>(second.blockAfter) - 0.5);
  EXPECT_NEAR(static_cast<double>(found[1]), second.wanted, 1.0)
      << "the next one as late lands on its own frame";
  // The raised margin holds for a second of callbacks on time; a quiet
  // stretch as long as the window brings it down to the floor.
  for (int i = 0; i < 180; ++i) callback(0.0);
  EXPECT_GT(engine.liveMarginSeconds(), kLiveMarginFloorSeconds + 0.0015);
  for (int i = 0; i < 400; ++i) callback(0.0);
  EXPECT_DOUBLE_EQ(engine.liveMarginSeconds(), kLiveMarginFloorSeconds);
}

TEST_F(RealTimeTiming, ALiveNoteSentAfterAStopDueAsEarlyIsNotTurnedAroundByTheStopsLaterLatency) {
  // A stop that the timers' margin places, as a song's note-offs and a
  // strum's timer use, then the page's chord at once with the live margin,
  // which would put it 3.7 ms before the stop: the stop must not end it.
  struct Case {
    const char* stop;
    bool onStream;
  };
  for (const Case& c : {Case{"on the clock", false}, Case{"on the stream", true}}) {
    SCOPED_TRACE(c.stop);
    for (int i = 0; i < 50; ++i) callback(0.0);
    sampler.startNote(60, 127, 0, DueTime::live(clock.now()));
    for (int i = 0; i < 10; ++i) callback(0.0);
    ASSERT_GT(device.out.back(), 0.25f);
    const double now = clock.now();
    sampler.stopNote(60, 0,
                     c.onStream ? DueTime::stream(engine.streamClock().now()) : DueTime(now));
    sampler.startNote(60, 127, 0, DueTime::live(now));
    for (int i = 0; i < 20; ++i) callback(0.0);
    EXPECT_NEAR(device.out.back(), 0.5f, 0.01f) << "the chord's note sounds on";
    sampler.stopNote(60, 0, DueTime::live(clock.now()));
    for (int i = 0; i < 20; ++i) callback(0.0);
    ASSERT_EQ(device.out.back(), 0.0f);
  }
}

TEST_F(RealTimeTiming, AnOverrunStartsTheClockMapsAfreshSoTheNextNotesAreNotAPeriodLate) {
  for (int i = 0; i < 100; ++i) callback(0.0);
  // The device plays a period on its own: from here on every frame sounds a
  // period earlier against the clock than the last second's readings say.
  device.overrun();
  callback(0.0);
  const double due = clock.now() + 0.001;
  clock.set(due);
  sampler.startNote(60, 127, 0, due);
  for (int i = 0; i < 5; ++i) callback(0.0);
  sampler.startNote(62, 127, 0, DueTime::live(clock.now()));
  const double liveSent = clock.now();
  for (int i = 0; i < 5; ++i) callback(0.0);
  const std::vector<std::size_t> found = onsets();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NEAR(static_cast<double>(found[0]), nominalFrame(due) + engine.outputLatencyFrames(), 1.0);
  EXPECT_NEAR(static_cast<double>(found[1]), nominalFrame(liveSent) + engine.liveLatencyFrames(),
              1.0);
}

}  // namespace
}  // namespace quorel::testing
