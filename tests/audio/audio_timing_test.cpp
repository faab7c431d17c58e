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
  std::vector<float> out;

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
  // which began at clock time `origin` and runs `drift` slower than ours. `before` runs first, at the
  // callback's time: what tasks have sent by then.
  template <class Before>
  void callback(double late, Before before) {
    const double nominal = origin + static_cast<double>(device.out.size()) / kRate * (1.0 + drift);
    clock.set(nominal + late);
    before();
    device.pull();
  }
  void callback(double late) {
    callback(late, [] {});
  }
  // The frame that clock time t falls on had every callback come on time.
  double nominalFrame(double t) const { return (t - origin) * kRate; }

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
  EXPECT_NEAR(static_cast<double>(found[0] - streamNowAt), 0.01 * kRate + engine.outputLatencyFrames(),
              0.003 * kRate);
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

}  // namespace
}  // namespace quorel::testing
