// Time-stamped notes: each lands on the frame of its stamp, in stamp order,
// whichever thread sent it and however the blocks are cut; bursts fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/audio/instruments/sfz/sfz_instrument.h"
#include "sfz_test_util.h"
#include "temp_dir.h"

namespace quorel::testing {
namespace {

using audio::SfzInstrument;
constexpr double kRate = 48000;

// Every key plays a constant 0.25 at unity pitch with no attack: an onset is a
// step on one frame, and n voices sum to n * 0.25.
class SfzEvents : public ::testing::Test {
 protected:
  std::unique_ptr<SfzInstrument> load(SfzInstrument::Options options = {},
                                      const std::string& opcodes = "ampeg_release=0.001") {
    WavSpec spec;
    spec.sampleRate = 48000;
    writeWav(dir_ / "dc.wav", std::vector<float>(96000, 0.25f), spec);
    writeText(dir_ / "dc.sfz",
              "<region> sample=dc.wav amp_veltrack=0 pitch_keytrack=0 " + opcodes + "\n");
    auto instrument = std::make_unique<SfzInstrument>(LogLine{}, options);
    EXPECT_TRUE(instrument->loadInstrument(dir_ / "dc.sfz").ok);
    return instrument;
  }

  TempDir dir_;
};

std::size_t at(double seconds) {
  return static_cast<std::size_t>(std::llround(seconds * kRate));
}

std::optional<std::size_t> firstAbove(const std::vector<float>& x, std::size_t from, float level) {
  for (std::size_t i = from; i < x.size(); ++i) {
    if (std::abs(x[i]) > level) return i;
  }
  return std::nullopt;
}

TEST_F(SfzEvents, ANoteStartsOnTheFrameOfItsStampWhereverItFallsInTheBlock) {
  struct Case {
    std::uint64_t frame;
    std::uint32_t block;
  };
  // First frame, inside a block, on both sides of a block boundary, a second
  // ahead; blocks of 256 and of odd sizes.
  const Case cases[] = {{0, 256},    {1, 256},     {255, 256}, {256, 256},   {257, 256},
                        {1000, 256}, {48000, 256}, {1000, 97}, {48001, 1024}};
  for (const Case& c : cases) {
    auto instrument = load();
    OfflineRenderer r(*instrument, kRate, c.block);
    instrument->startNote(60, 100, 0, static_cast<double>(c.frame) / kRate);
    r.run(static_cast<double>(c.frame) / kRate + 0.01);
    EXPECT_EQ(firstAbove(r.out().left, 0, 0.01f), c.frame)
        << c.frame << " in blocks of " << c.block;
  }
}

TEST_F(SfzEvents, AStampAlreadyPastTakesEffectAtTheStartOfTheNextBlock) {
  auto instrument = load();
  OfflineRenderer r(*instrument);
  r.run(0.1);
  instrument->startNote(60, 100, 0, 0.05);
  instrument->startNote(62, 100, 0, audio::kNextBlock);
  r.run(0.1);
  EXPECT_EQ(firstAbove(r.out().left, 0, 0.01f), 4800u);
  EXPECT_NEAR(r.out().left[4810], 0.5f, 1e-3f) << "both notes from the same frame";
}

TEST_F(SfzEvents, EventsSentOutOfOrderFromSeveralThreadsTakeEffectInStampOrder) {
  auto instrument = load();
  OfflineRenderer r(*instrument, kRate, 512);
  // Four senders, each a channel of its own, each sending its notes latest
  // first: 100 notes of 10 ms, every one stopped 5 ms after it starts.
  constexpr int kNotes = 100;
  std::vector<std::thread> senders;
  for (int channel = 0; channel < 4; ++channel) {
    senders.emplace_back([&, channel] {
      for (int k = kNotes - 1; k >= 0; --k) {
        const double start = 0.01 * k + 0.001 * channel;
        instrument->stopNote(60, channel, start + 0.005);
        instrument->startNote(60, 100, channel, start);
      }
    });
  }
  for (auto& s : senders) s.join();
  r.run(0.01 * kNotes + 0.05);
  EXPECT_EQ(instrument->activeVoiceCount(), 0) << "every stop came after its start";
  const auto& left = r.out().left;
  for (int k = 0; k < kNotes; ++k) {
    // 4 ms after note k of channel 0 starts, all four channels sound.
    const auto all = at(0.01 * k + 0.004);
    ASSERT_NEAR(left[all], 1.0f, 1e-3f) << k;
    // 9 ms in: every one of them has been stopped.
    const auto none = at(0.01 * k + 0.0095);
    ASSERT_LT(std::abs(left[none]), 1e-3f) << k;
  }
}

TEST_F(SfzEvents, EventsWithTheSameStampTakeEffectInTheOrderSent) {
  auto instrument = load();
  OfflineRenderer r(*instrument);
  for (int i = 0; i < 20; ++i) {
    instrument->stopNote(60, 0, 0.05);
    instrument->startNote(60, 100, 0, 0.05);  // the last word is a start: one voice sounds
  }
  for (int i = 0; i < 20; ++i) {
    instrument->startNote(60, 100, 0, 0.15);
    instrument->stopNote(60, 0, 0.15);  // the last word is a stop: nothing sounds
  }
  r.run(0.1);
  EXPECT_NEAR(r.out().left[at(0.1) - 1], 0.25f, 1e-3f);
  EXPECT_EQ(instrument->activeVoiceCount(), 1);
  r.run(0.1);
  EXPECT_EQ(instrument->activeVoiceCount(), 0);
}

TEST_F(SfzEvents, ABurstOfNoteOnsThatTheVoicesHoldSoundsWithinOneBlock) {
  SfzInstrument::Options options;
  options.maxVoices = 4096;
  auto instrument = load(options);
  OfflineRenderer r(*instrument);
  // A second of a sequencer's notes waiting ahead does not crowd them out.
  for (int i = 0; i < 1500; ++i) instrument->startNote(i % 128, 100, 15, 1.0 + i * 1e-4);
  for (int i = 0; i < 4096; ++i) instrument->startNote(i % 128, 100, (i / 128) % 15, 0.001);
  r.run(256 / kRate);
  EXPECT_EQ(instrument->activeVoiceCount(), 4096);
  EXPECT_NEAR(r.out().left[200], 4096 * 0.25f, 0.5f);
}

TEST_F(SfzEvents, AStopThatFindsTheQueueFullStillEndsItsNote) {
  auto instrument = load();
  OfflineRenderer r(*instrument);
  instrument->startNote(60, 100, 0, audio::kNextBlock);
  r.run(0.01);
  ASSERT_EQ(instrument->activeVoiceCount(), 1);
  // Nothing renders while the queue fills up with stops of other keys.
  for (int i = 0; i < static_cast<int>(audio::kEventQueueCapacity); ++i) {
    instrument->stopNote(61 + i % 60, 1, audio::kNextBlock);
  }
  instrument->startNote(64, 100, 0, audio::kNextBlock);  // refused: the queue is full
  instrument->stopNote(60, 0, audio::kNextBlock);
  r.run(0.01);
  EXPECT_EQ(instrument->activeVoiceCount(), 0);
  EXPECT_LT(std::abs(r.out().left.back()), 1e-6f);
}

TEST_F(SfzEvents, ALevelChangeRampsFromItsStampWithoutAClick) {
  auto instrument = load();
  OfflineRenderer r(*instrument, kRate, 1024);
  instrument->startNote(60, 100, 0, 0.0);
  instrument->setLevel(0.5f, 0.1);
  EXPECT_FLOAT_EQ(instrument->level(), 0.5f) << "the level set, before it sounds";
  r.run(0.2);
  const auto& left = r.out().left;
  const std::size_t from = at(0.1);
  EXPECT_NEAR(left[from - 1], 0.25f, 1e-4f);
  EXPECT_LT(left[from], 0.25f);
  EXPECT_GT(left[from], 0.24f);
  EXPECT_NEAR(left[from + audio::kLevelRampFrames - 1], 0.125f, 1e-4f);
  EXPECT_NEAR(left[at(0.15)], 0.125f, 1e-4f);
  EXPECT_LT(largestStep(left, from - 10, from + 100), 0.01f);
}

TEST_F(SfzEvents, MidiInputPlaysAndStopsOnTheStampedFrames) {
  auto instrument = load();
  OfflineRenderer r(*instrument, kRate, 256);
  audio::MidiInput& midi = instrument->midiInput();
  midi.receiveMidi(0x93, 60, 100, 0.010);  // channel 3
  midi.receiveMidi(0x93, 64, 100, 0.020);
  midi.receiveMidi(0x83, 60, 0, 0.030);
  midi.receiveMidi(0x93, 64, 0, 0.040);  // velocity 0: a stop
  midi.receiveMidi(0x93, 67, 100, 0.050);
  midi.receiveMidi(0xB3, 123, 0, 0.060);  // all notes off
  midi.receiveMidi(0xB2, 123, 0, 0.055);  // another channel's: nothing
  r.run(0.1);
  const auto& left = r.out().left;
  struct Expect {
    double at;
    float level;
  };
  for (const Expect& e :
       {Expect{0.005, 0.0f}, Expect{0.015, 0.25f}, Expect{0.025, 0.5f}, Expect{0.035, 0.25f},
        Expect{0.045, 0.0f}, Expect{0.058, 0.25f}, Expect{0.07, 0.0f}}) {
    EXPECT_NEAR(left[at(e.at)], e.level, 1e-3f) << e.at;
  }
  EXPECT_EQ(firstAbove(left, 0, 0.01f), at(0.010));
}

}  // namespace
}  // namespace quorel::testing
