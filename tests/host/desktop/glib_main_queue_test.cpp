// The main queue on a GLib loop: tasks run on the loop's thread at their
// deadlines, in order, and a task added from another thread wakes the loop.
#include "host/desktop/glib_main_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quorel::host {
namespace {

struct GlibMainQueueTest : ::testing::Test {
  GMainContext* context = g_main_context_new();
  VirtualClock clock;
  std::unique_ptr<GlibMainQueue> queue = std::make_unique<GlibMainQueue>(clock, context);

  ~GlibMainQueueTest() override {
    queue.reset();
    g_main_context_unref(context);
  }
  void spin() {
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
};

TEST_F(GlibMainQueueTest, RunsTasksAtTheirDeadlinesInOrder) {
  std::vector<std::string> ran;
  queue->after(0.5, [&] { ran.push_back("b"); });
  queue->after(0.25, [&] { ran.push_back("a1"); });
  queue->async([&] { ran.push_back("now"); });
  queue->after(0.25, [&] { ran.push_back("a2"); });
  spin();
  EXPECT_EQ(ran, (std::vector<std::string>{"now"}));
  clock.set(0.2499);
  spin();
  EXPECT_EQ(ran.size(), 1u);
  clock.set(0.25);
  spin();
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "a1", "a2"}));
  clock.set(1.0);
  spin();
  EXPECT_EQ(ran.back(), "b");
}

TEST_F(GlibMainQueueTest, ATaskFromAnotherThreadWakesTheLoopAndRunsOnIt) {
  std::thread::id ranOn;
  bool done = false;
  std::thread poster([&] {
    queue->async([&] {
      ranOn = std::this_thread::get_id();
      done = true;
    });
  });
  // Blocks in poll() until the queue's wake-up; no timeout involved.
  while (!done) g_main_context_iteration(context, TRUE);
  poster.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace quorel::host
