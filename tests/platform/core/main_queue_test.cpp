/*
 * Exercises two main queues. The manual one runs on a virtual clock that the test moves, so delays
 * cost no real time and the order can be checked exactly; the threaded one runs its tasks on a
 * thread of its own. Both are expected to run tasks one after another in a fixed order.
 */
#include "platform/core/main_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorel {
namespace {

TEST(ManualMainQueue, RunsByDeadlineThenInOrderAdded) {
  VirtualClock clock;
  ManualMainQueue queue(clock);
  std::vector<std::string> ran;
  queue.after(0.050, [&] { ran.push_back("b@50ms"); });
  queue.after(0.025, [&] { ran.push_back("a@25ms"); });
  queue.async([&] { ran.push_back("async1"); });
  queue.after(0.025, [&] { ran.push_back("a2@25ms"); });
  queue.async([&] { ran.push_back("async2"); });

  queue.runPending();
  EXPECT_EQ(ran, (std::vector<std::string>{"async1", "async2"}));
  // Just short of the 25 ms deadline, nothing more may run.
  queue.runUntil(0.0249);
  EXPECT_EQ(ran.size(), 2u);
  queue.runUntil(0.025);
  EXPECT_EQ(ran, (std::vector<std::string>{"async1", "async2", "a@25ms", "a2@25ms"}));
  queue.runUntil(1.0);
  EXPECT_EQ(ran.back(), "b@50ms");
  EXPECT_DOUBLE_EQ(clock.now(), 1.0);
}

TEST(ManualMainQueue, TaskSeesItsOwnDeadlineAndCanScheduleMore) {
  VirtualClock clock;
  ManualMainQueue queue(clock);
  std::vector<double> seen;
  queue.after(0.7, [&] {
    seen.push_back(clock.now());
    // The delay counts from the running task's own time: 0.7 + 0.3 gives 1.0, although the queue
    // was told to run until 2.0.
    queue.after(0.3, [&] { seen.push_back(clock.now()); });
  });
  queue.runUntil(2.0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_DOUBLE_EQ(seen[0], 0.7);
  EXPECT_DOUBLE_EQ(seen[1], 1.0);
}

TEST(ManualMainQueue, RunAllStopsAtItsLimit) {
  VirtualClock clock;
  ManualMainQueue queue(clock);
  int ticks = 0;
  std::function<void()> tick = [&] {
    ++ticks;
    queue.after(1.0, tick);
  };
  queue.async(tick);
  queue.runAll(10.0);
  EXPECT_EQ(ticks, 11);  // at 0, 1, ..., 10
  // The tick at 10 scheduled one for 11, which lies past the limit and stays queued.
  EXPECT_EQ(queue.pendingCount(), 1u);
}

TEST(ThreadMainQueue, RunsTasksSeriallyInOrderOnItsOwnThread) {
  SteadyClock clock;
  ThreadMainQueue queue(clock);
  std::vector<int> ran;
  bool everyTaskOnQueueThread = true;
  for (int i = 0; i < 50; ++i) {
    queue.async([&, i] {
      ran.push_back(i);
      everyTaskOnQueueThread = everyTaskOnQueueThread && queue.isQueueThread();
    });
  }
  // Waits for the tasks, so the test thread can then read what they wrote.
  queue.drain();
  ASSERT_EQ(ran.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(everyTaskOnQueueThread);
  EXPECT_FALSE(queue.isQueueThread());
}

}  // namespace
}  // namespace quorel
