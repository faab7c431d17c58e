// The audio framework below the plugin: mixer, click sampler, offline output,
// the engine and the render thread's queue.

#include <thread>

#include "audio_test_support.h"
#include "platform/audio/graph/audio_engine.h"
#include "platform/audio/graph/mixer_node.h"
#include "platform/audio/instruments/system_sampler.h"
#include "platform/audio/output/null_driver.h"
#include "platform/audio/output/peak_limiter.h"
#include "platform/audio/output/system_output_driver.h"
#include "platform/core/lock_free_queue.h"

namespace quorel::testing {
namespace {

using namespace quorel::audio;

// These tests drive the audio graph with constant signals, so that every expected sample can be
// worked out by hand. A node gives a fixed value on the left and its negative on the right, which
// also shows up swapped or merged channels. It is played through a mixer directly, or through an
// engine whose driver pulls the blocks: offline against a virtual clock, or a system driver that
// falls back to a null output. The limiter and the queue are tested on their own, the queue with
// real threads.
class Constant final : public AudioNode {
 public:
  explicit Constant(float value) : value_(value) {}
  void prepare(const RenderFormat&) override { ++prepared; }
  void render(float* left, float* right, std::uint32_t frames, const BlockTime&) noexcept override {
    std::fill(left, left + frames, value_);
    std::fill(right, right + frames, -value_);
  }
  int prepared = 0;

 private:
  float value_;
};

TEST(MixerNode, SumsItsInputsAtItsLevelAndForgetsThemOnRemoval) {
  Constant a(0.25f), b(0.5f);
  MixerNode mixer(0.5f);
  EXPECT_TRUE(mixer.addInput(a));
  EXPECT_TRUE(mixer.addInput(b));
  // A mixer that fed itself would call its own render without end, so it refuses.
  EXPECT_FALSE(mixer.addInput(mixer));
  mixer.prepare({});
  EXPECT_EQ(a.prepared, 1);
  std::vector<float> left(256), right(256);
  mixer.render(left.data(), right.data(), 256, {});
  // (0.25 + 0.5) * 0.5 = 0.375 on the left, and the same negated on the right.
  EXPECT_FLOAT_EQ(left[255], 0.375f);
  EXPECT_FLOAT_EQ(right[255], -0.375f);

  // A new level ramps over one block and then holds.
  mixer.setLevel(1.0f);
  mixer.render(left.data(), right.data(), 256, {});
  EXPECT_LT(left[0], 0.75f);
  // The ramp reaches its target by the last frame of the block: 0.75 * 1.0.
  EXPECT_FLOAT_EQ(left[255], 0.75f);

  mixer.removeAllInputs();
  EXPECT_EQ(mixer.inputCount(), 0u);
  mixer.render(left.data(), right.data(), 256, {});
  EXPECT_EQ(*std::max_element(left.begin(), left.end()), 0.0f);
}

TEST(SystemSampler, ZonesTakeTheirRootKeysFromTheFileOrElseCountUpFrom60) {
  TempDir dir;
  // Only this file carries a root key, 48. The others get 60 plus their place in the list, so the
  // second is 61 and the third 62; the keyed file still uses up a place.
  writeWav(dir / "low.wav", dc(0.2f, 0.1), 48);
  writeWav(dir / "plain1.wav", dc(0.4f, 0.1));
  writeWav(dir / "plain2.wav", dc(0.6f, 0.1));
  std::vector<AudioFile> files;
  for (const char* name : {"low.wav", "plain1.wav", "plain2.wav"}) {
    auto opened = AudioFile::openForReading(dir / name);
    ASSERT_TRUE(std::holds_alternative<AudioFile>(opened));
    files.push_back(std::get<AudioFile>(opened));
  }
  SystemSampler sampler("test");
  ASSERT_TRUE(sampler.loadAudioFiles(files).ok());
  EXPECT_EQ(sampler.zoneRootKeys(), (std::vector<int>{48, 61, 62}));
  // An empty list is an error, and the three zones already loaded stay.
  EXPECT_FALSE(sampler.loadAudioFiles({}).ok());
  EXPECT_EQ(sampler.zoneCount(), 3u);

  sampler.prepare({});
  std::vector<float> left(64), right(64);
  struct Case {
    int note;
    float level;
  };
  // The nearest root key answers (ties to the earlier zone).
  for (const Case& c : {Case{61, 0.4f}, Case{62, 0.6f}, Case{50, 0.2f}, Case{127, 0.6f}}) {
    // Notes 61 and 62 hit their roots. Note 50 is 2 keys from 48 and 11 from 61, so the first zone
    // answers; 127 lies nearest to 62.
    sampler.receiveMidi(0x90, static_cast<std::uint8_t>(c.note), 127, kNextBlock);
    sampler.render(left.data(), right.data(), 64, {});
    EXPECT_NEAR(left[32], c.level, 1e-5) << c.note;
    sampler.receiveMidi(0x80, static_cast<std::uint8_t>(c.note), 0, kNextBlock);
    // The stopped note gets 20 blocks of 64 frames to die away, so that nothing of it is left in
    // the next case's level.
    for (int i = 0; i < 20; ++i) sampler.render(left.data(), right.data(), 64, {});
    EXPECT_EQ(left[63], 0.0f) << "stopped " << c.note;
  }
}

TEST(AudioFile, OpeningFailsWithTheFileName) {
  TempDir dir;
  writeText(dir / "junk.wav", "not audio");
  for (const char* name : {"junk.wav", "absent.wav"}) {
    auto opened = AudioFile::openForReading(dir / name);
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    EXPECT_NE(std::get<std::string>(opened).find(name), std::string::npos);
  }
}

TEST(OfflineDriver, RendersFramesOfTheClockAndWritesAWavFile) {
  TempDir dir;
  Constant node(0.5f);
  OfflineDriver driver;
  VirtualClock clock;
  AudioEngine engine(driver, clock);
  // Starting before an output node is set is refused with this message, and the same engine can
  // still be started later.
  EXPECT_EQ(engine.start().error(), "the engine has no output node");
  engine.setOutputNode(&node);
  ASSERT_TRUE(driver.openWavFile(dir / "out.wav").ok());
  // 0.01 s at 48000 frames a second is 480 frames, so silence fills frames 0 to 479 and the node
  // is first heard on frame 480.
  driver.renderUntil(0.01);  // stopped: silence, but time passes
  ASSERT_TRUE(engine.start().ok());
  EXPECT_EQ(node.prepared, 1);
  driver.renderUntil(0.5);
  driver.renderUntil(0.25);  // never backwards
  // The total follows the furthest time asked for, 0.5 * 48000 = 24000; the request for 0.25 adds
  // nothing.
  EXPECT_EQ(driver.framesRendered(), 24000u);
  ASSERT_EQ(driver.left().size(), 24000u);
  EXPECT_EQ(driver.left()[479], 0.0f);
  EXPECT_EQ(driver.left()[480], 0.5f);
  // The file is closed before it is read back, so that its header and its last samples are on
  // disk.
  ASSERT_TRUE(driver.closeWavFile().ok());

  // libsndfile wants the format field zero when it opens a file for reading.
  SF_INFO info{};
  SNDFILE* file = sf_open((dir / "out.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(info.frames, 24000);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 48000);
  sf_close(file);
  // Below the limiter's ceiling the file holds what was rendered, on its frames.
  const FloatWav wav = readFloatWav(dir / "out.wav");
  ASSERT_EQ(wav.left.size(), 24000u);
  EXPECT_EQ(wav.left[479], 0.0f);
  EXPECT_FLOAT_EQ(wav.left[480], 0.5f);
  EXPECT_FLOAT_EQ(wav.right[23999], -0.5f);
}

// Three times full scale, held: the file holds it at the ceiling from its
// first frame on, never above it and never clipped flat at full scale.
TEST(OfflineDriver, ALevelPastFullScaleIsWrittenAtTheLimitersCeiling) {
  TempDir dir;
  Constant node(3.0f);
  OfflineDriver driver;
  VirtualClock clock;
  AudioEngine engine(driver, clock);
  engine.setOutputNode(&node);
  ASSERT_TRUE(engine.start().ok());
  ASSERT_TRUE(driver.openWavFile(dir / "out.wav").ok());
  driver.renderUntil(0.25);
  ASSERT_TRUE(driver.closeWavFile().ok());
  EXPECT_FLOAT_EQ(driver.wavInputPeak(), 3.0f);
  // The least gain is what brings the input's 3.0 down to the ceiling.
  EXPECT_NEAR(driver.wavLeastGain(), PeakLimiter::kCeiling / 3.0f, 1e-6f);

  const FloatWav wav = readFloatWav(dir / "out.wav");
  // 0.25 s is 12000 frames exactly: the limiter's look-ahead neither lengthens nor shortens the
  // file.
  ASSERT_EQ(wav.left.size(), 12000u);
  float peak = 0.0f;
  for (float sample : wav.left) peak = std::max(peak, std::abs(sample));
  EXPECT_LE(peak, PeakLimiter::kCeiling + 1e-6f);
  EXPECT_NEAR(wav.left[6000], PeakLimiter::kCeiling, 1e-5f);
  EXPECT_NEAR(wav.right[6000], -PeakLimiter::kCeiling, 1e-5f);
}

// A burst four times past full scale between quiet passages: the quiet before
// it is untouched, no sample passes the ceiling, the gain falls and rises in
// steps too small to click, and it is back to unity a release later.
TEST(PeakLimiter, TurnsABurstDownSmoothlyAndLeavesTheRestAsItWas) {
  constexpr double kRate = 48000.0;
  PeakLimiter limiter(kRate);
  const std::size_t frames = 48000;
  std::vector<float> in(frames), out(frames), outRight(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // The burst fills the second quarter of the one-second signal: frames 12000 to 23999 peak at
    // 4.0, the rest at 0.5.
    const double level = t >= 0.25 && t < 0.5 ? 4.0 : 0.5;
    in[i] = static_cast<float>(level * std::sin(2.0 * M_PI * 441.0 * t));
  }
  limiter.process(in.data(), in.data(), out.data(), outRight.data(),
                  static_cast<std::uint32_t>(frames));
  const std::size_t delay = limiter.latency();
  EXPECT_EQ(delay, 239u) << "5 ms of look-ahead";

  float peak = 0.0f;
  double steepest = 0.0;  // the gain's largest change a frame
  double previousGain = 1.0;
  std::size_t previousFrame = delay;
  for (std::size_t i = delay; i < frames; ++i) {
    // The output runs behind by the latency, so frame i is compared with the input that many
    // frames earlier.
    const float source = in[i - delay];
    peak = std::max(peak, std::abs(out[i]));
    // Near a zero crossing the quotient of two tiny samples says little about the gain. Those
    // frames are skipped, and the change is divided by the frames passed since the last reading.
    if (std::abs(source) > 0.1f) {  // where the gain can be read off the samples
      const double gain = out[i] / source;
      steepest = std::max(steepest,
                          std::abs(gain - previousGain) / static_cast<double>(i - previousFrame));
      previousGain = gain;
      previousFrame = i;
    }
    const double t = static_cast<double>(i - delay) / kRate;
    // The look-ahead lets the gain start to fall about 5 ms before the burst at 0.25 s. Stopping
    // at 0.244 leaves 6 ms, so the gain is still exactly one and the samples must be equal, not
    // merely near.
    if (t < 0.244) {
      ASSERT_EQ(out[i], source) << "untouched before the burst, frame " << i;
    }
    // By now the burst has been over for 0.45 s, and the gain must be within one percent of unity.
    if (t > 0.95) {
      ASSERT_NEAR(out[i], source, 0.01f * std::abs(source)) << "frame " << i;
    }
  }
  EXPECT_LE(peak, PeakLimiter::kCeiling);
  // The lower bound rules out a limiter that keeps under the ceiling simply by turning down too
  // far.
  EXPECT_GT(peak, PeakLimiter::kCeiling * 0.99f);
  EXPECT_LT(steepest, 0.01) << "the gain moves by less than 0.01 a frame";
  EXPECT_FLOAT_EQ(limiter.inputPeak(), 4.0f);
}

TEST(SystemOutputDriver, WithoutADeviceRendersToTheNullOutputAndSaysSoOnce) {
  // Stands in for a sound card that cannot be opened: every start fails with a reason, which must
  // turn up in the logged line.
  class NoDevice final : public OutputDriver {
   public:
    Outcome start(RenderSource&, const RenderFormat&) override {
      return Outcome::failed("no card");
    }
    void stop() override {}
    bool isRunning() const override { return false; }
    std::string describe() const override { return "none"; }
  };
  std::vector<std::string> lines;
  SystemOutputDriver driver(std::make_unique<NoDevice>(),
                            [&](std::string_view line) { lines.emplace_back(line); });
  Constant node(0.1f);
  VirtualClock clock;
  AudioEngine engine(driver, clock);
  engine.setOutputNode(&node);
  ASSERT_TRUE(engine.start().ok());
  EXPECT_EQ(driver.describe(), "null output");
  EXPECT_TRUE(driver.isRunning());
  engine.stop();
  // The second start falls back again, but the log must still hold one line afterwards.
  ASSERT_TRUE(engine.start().ok());
  engine.stop();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "No audio device, the sound goes nowhere: no card");
}

// Three threads push 20000 numbers each through 1024 places, so a producer may find the queue
// full; it yields and tries the same number again.
TEST(LockFreeQueue, ManyProducersLoseNothing) {
  LockFreeQueue<int, 1024> queue;
  constexpr int kPerThread = 20000;
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([&queue, p] {
      for (int i = 0; i < kPerThread; ++i) {
        while (!queue.push(p * kPerThread + i)) std::this_thread::yield();
      }
    });
  }
  // Starting at -1 lets the first number of producer 0, which is 0, count as an increase.
  std::vector<int> last(3, -1);
  int received = 0;
  while (received < 3 * kPerThread) {
    if (auto value = queue.pop()) {
      // Each producer owns a range of 20000 numbers, so the division names the sender: 40005 /
      // 20000 = 2.
      const int p = *value / kPerThread;
      // Strictly rising numbers also rule out one delivered twice. Together with the count of
      // 60000 that means nothing was lost; a lost number would keep this loop waiting.
      EXPECT_GT(*value, last[static_cast<std::size_t>(p)]) << "each producer's order holds";
      last[static_cast<std::size_t>(p)] = *value;
      ++received;
    }
  }
  for (auto& t : producers) t.join();
  EXPECT_FALSE(queue.pop());
}

}  // namespace
}  // namespace quorel::testing
