// The parts of the MIDI ports that need no MIDI system: where a stamped message
// lands in a period, and what the input lets through.

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "platform/midi/cycle_schedule.h"
#include "platform/midi/input_pump.h"

namespace quorel::midi {
namespace {

ShortMessage note(std::uint8_t n) {
  return ShortMessage::noteOn(0, n, 100);
}

// Periods of 256 frames, each 256/48000 s long, the first starting at
// frame 48000 and time 1.0 s.
constexpr std::uint32_t kFrames = 256;
constexpr double kPeriod = 256.0 / 48000.0;
CycleSchedule::Cycle cycle(int index) {
  const double start = 1.0 + index * kPeriod;
  return {48000u + static_cast<std::uint64_t>(index) * kFrames, start, start + kPeriod, kFrames};
}

struct Written {
  int cycle;
  std::uint32_t offset;
  std::uint8_t note;
  friend bool operator==(const Written&, const Written&) = default;
};

std::vector<Written> run(CycleSchedule& schedule, int from, int to, std::size_t room = 10000) {
  std::vector<Written> written;
  for (int c = from; c < to; ++c) {
    std::size_t left = room;
    schedule.takeCycle(cycle(c), [&](std::uint32_t offset, const ShortMessage& m) {
      if (left == 0) return false;
      --left;
      written.push_back({c, offset, m.bytes[1]});
      return true;
    });
  }
  return written;
}

TEST(CycleSchedule, AMessageLandsOnTheFrameOfItsTimeOnePeriodLater) {
  struct Case {
    double due;       // seconds after the start of period 0
    Written written;  // periods counted from 0
  };
  // Frame f of period 0 is written as frame f of period 1.
  const std::vector<Case> cases = {
      {0.0, {1, 0, 0}},
      {100.0 / 48000.0, {1, 100, 0}},
      {255.0 / 48000.0, {1, 255, 0}},
      {256.0 / 48000.0, {2, 0, 0}},
      {(3 * 256 + 17) / 48000.0, {4, 17, 0}},
      {-1.0, {0, 0, 0}},  // long gone: at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.due);
    CycleSchedule schedule;
    ASSERT_TRUE(schedule.push(note(0), 1.0 + c.due));
    EXPECT_EQ(run(schedule, 0, 6), std::vector<Written>{c.written});
  }
}

TEST(CycleSchedule, MessagesGoOutInTimeOrderAndEqualTimesInSendingOrder) {
  CycleSchedule schedule;
  const double t = 1.0 + 10.0 / 48000.0;
  schedule.push(note(3), t + 5.0 / 48000.0);
  for (std::uint8_t n : {0, 1, 2}) schedule.push(note(n), t);
  schedule.push(note(4), -std::numeric_limits<double>::infinity());
  schedule.push(note(5), std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(
      run(schedule, 0, 2),
      (std::vector<Written>{{0, 0, 4}, {0, 0, 5}, {1, 10, 0}, {1, 10, 1}, {1, 10, 2}, {1, 15, 3}}));
}

TEST(CycleSchedule, AFullPortBufferHoldsTheRestForTheNextPeriodsFirstFrame) {
  CycleSchedule schedule;
  for (std::uint8_t n = 0; n < 128; ++n) schedule.push(note(n), 1.0 + 200.0 / 48000.0);
  const auto written = run(schedule, 0, 3, 100);
  ASSERT_EQ(written.size(), 128u);
  for (std::uint8_t n = 0; n < 128; ++n) {
    const Written expected = n < 100 ? Written{1, 200, n} : Written{2, 0, n};
    EXPECT_EQ(written[n], expected) << int(n);
  }
}

TEST(CycleSchedule, BeyondItsCapacityMessagesAreDroppedAndCounted) {
  CycleSchedule schedule;
  for (std::size_t i = 0; i < CycleSchedule::kCapacity + 10; ++i) schedule.push(note(1), 50.0);
  EXPECT_EQ(schedule.dropped(), 10u);
  run(schedule, 0, 1);
  EXPECT_EQ(schedule.waiting(), CycleSchedule::kCapacity) << "due far later: all wait";
  for (int i = 0; i < 10; ++i) schedule.push(note(2), 50.0);
  run(schedule, 1, 2);
  EXPECT_EQ(schedule.dropped(), 20u) << "the waiting list is full too";
}

// Collects what the pump hands to its handler, and waits for it.
class Received {
 public:
  MidiManager::InputHandler handler() {
    return [this](std::span<const ShortMessage> messages) {
      std::lock_guard lock(mutex_);
      messages_.insert(messages_.end(), messages.begin(), messages.end());
      changed_.notify_all();
    };
  }
  std::vector<ShortMessage> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return messages_.size() >= count; });
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ShortMessage> messages_;
};

TEST(InputPump, OnlyWholeChannelMessagesGetThroughInOrder) {
  Received received;
  InputPump pump;
  pump.setHandler(received.handler());
  const std::vector<std::vector<std::uint8_t>> heard = {
      {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},  // sysex
      {0x90, 60, 100},
      {0xF8},              // clock
      {0xFE},              // active sensing
      {0x90, 60},          // cut short
      {0x90, 60, 100, 1},  // too long
      {0x3C, 100},         // running status has no place in a whole message
      {0x90, 0x90, 100},   // a status byte for data
      {0xB0, 64, 127},
      {0xC2, 5},
      {},
  };
  for (const auto& bytes : heard) pump.hear(bytes.data(), bytes.size());
  pump.wake();
  const auto got = received.waitFor(3);
  EXPECT_EQ(got, (std::vector<ShortMessage>{
                     {{0x90, 60, 100}, 3}, {{0xB0, 64, 127}, 3}, {{0xC2, 5, 0}, 2}}));
}

TEST(InputPump, AFloodBeyondTheQueueIsDroppedAndCountedNotQueued) {
  Received received;
  InputPump pump;
  const std::uint8_t bytes[] = {0x90, 60, 100};
  // No handler yet and no wake-up: nothing drains.
  for (std::size_t i = 0; i < InputPump::kCapacity + 5; ++i) pump.hear(bytes, 3);
  EXPECT_EQ(pump.dropped(), 5u);
  pump.setHandler(received.handler());
  pump.wake();
  EXPECT_EQ(received.waitFor(InputPump::kCapacity).size(), InputPump::kCapacity);
}

// More than the queue holds in one period: the note-ons beyond it are dropped
// and counted, but every note-off arrives, after all that came before it.
TEST(InputPump, AFullQueueDropsNoNoteOff) {
  Received received;
  InputPump pump;
  auto channelMessage = [](std::uint8_t type, std::size_t key, std::uint8_t value) {
    return ShortMessage{{static_cast<std::uint8_t>(type | (key / 128)),
                         static_cast<std::uint8_t>(key % 128), value},
                        3};
  };
  std::vector<ShortMessage> expected;
  for (std::size_t key = 0; key < InputPump::kCapacity; ++key) {
    const ShortMessage on = channelMessage(0x90, key, 100);
    pump.hear(on.bytes.data(), 3);
    expected.push_back(on);
  }
  // The queue is full: their ends come as plain note-offs, once each.
  for (std::size_t key = 0; key < InputPump::kCapacity; ++key) {
    const ShortMessage off = key % 2 ? channelMessage(0x80, key, 9) : channelMessage(0x90, key, 0);
    pump.hear(off.bytes.data(), 3);
    pump.hear(off.bytes.data(), 3);
    expected.push_back(channelMessage(0x80, key, 64));
  }
  const std::uint8_t late[] = {0x91, 7, 100};
  pump.hear(late, 3);
  EXPECT_EQ(pump.dropped(), 1u);

  pump.setHandler(received.handler());
  pump.wake();
  EXPECT_EQ(received.waitFor(expected.size()), expected);
  // Caught up, the queue takes messages again.
  pump.hear(late, 3);
  pump.wake();
  EXPECT_EQ(received.waitFor(expected.size() + 1).back(), (ShortMessage{{0x91, 7, 100}, 3}));
}

}  // namespace
}  // namespace quorel::midi
