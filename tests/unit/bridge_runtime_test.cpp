/*
 * Exercises the bridge runtime from dispatch to answer, and from a plugin's notification to the
 * transport. The table cases send one bad message each through a full test app and expect a single
 * error answer, with no event and no console line. The remaining tests cover the id on an error
 * answer, the shape of events, and call order. That last one builds a runtime directly on a real
 * serial thread, so it has to wait for the thread before reading what was collected.
 */
#include <gtest/gtest.h>

#include "platform/core/executor.h"
#include "test_app.h"

namespace quorel {
namespace {

using bridge::Json;

struct RuntimeErrorCase {
  const char* name;
  Json message;
  const char* code;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const RuntimeErrorCase& c, std::ostream* os) { *os << c.name; }

class RuntimeErrors : public ::testing::TestWithParam<RuntimeErrorCase> {};

TEST_P(RuntimeErrors, AnswerWithTheRuntimesOwnErrorAndNothingElse) {
  testing::TestApp t;
  std::vector<Json> answers;
  t.runtime->dispatch(GetParam().message, [&](const Json& m) { answers.push_back(m); });
  // Runs whatever the dispatch left on the main queue, so a late second answer or a stray event
  // would be counted below.
  t.queue.runAll();
  // An assertion rather than an expectation, because the lines below index the first answer.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["error"]["code"], GetParam().code);
  EXPECT_TRUE(answers[0]["error"]["message"].is_string());
  EXPECT_FALSE(answers[0].contains("result"));
  EXPECT_TRUE(t.events.empty());
  EXPECT_TRUE(t.lines.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeErrors,
    ::testing::Values(
        RuntimeErrorCase{"unknown_plugin",
                         {{"id", 1}, {"plugin", "QuorelNothing"}, {"method", "play"}},
                         "UNKNOWN_PLUGIN"},
        RuntimeErrorCase{"plugin_case_differs",
                         {{"id", 1}, {"plugin", "quorelPlayback"}, {"method", "play"}},
                         "UNKNOWN_PLUGIN"},
        RuntimeErrorCase{"unknown_method",
                         {{"id", 2}, {"plugin", "QuorelPlayback"}, {"method", "Play"}},
                         "UNKNOWN_METHOD"},
        RuntimeErrorCase{"method_of_another_plugin",
                         {{"id", 2}, {"plugin", "QuorelSequencer"}, {"method", "volume"}},
                         "UNKNOWN_METHOD"},
        RuntimeErrorCase{"options_a_list",
                         {{"id", 3},
                          {"plugin", "QuorelPlayback"},
                          {"method", "play"},
                          {"options", Json::array({60})}},
                         "BAD_OPTIONS"},
        RuntimeErrorCase{"options_a_text",
                         {{"id", 3},
                          {"plugin", "QuorelPlayback"},
                          {"method", "play"},
                          {"options", "notes"}},
                         "BAD_OPTIONS"},
        RuntimeErrorCase{"no_method", {{"id", 4}, {"plugin", "QuorelPlayback"}},
                         "MALFORMED_MESSAGE"},
        RuntimeErrorCase{"not_an_object", Json::array({1, 2}), "MALFORMED_MESSAGE"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(BridgeRuntime, ErrorAnswerKeepsTheCallId) {
  testing::TestApp t;
  Json answer;
  t.runtime->dispatch({{"id", "call-9"}, {"plugin", "X"}, {"method", "y"}},
                      [&](const Json& m) { answer = m; });
  // Read without running the queue, so this also relies on the error arriving before dispatch
  // returns. The id is text here and must come back unchanged, not as a number.
  EXPECT_EQ(answer["id"], "call-9");
}

TEST(BridgeRuntime, EventsCarryPluginNameAndData) {
  testing::TestApp t;
  t.runtime->plugin("QuorelSequencer")
      ->notifyListeners("quorel-request-bar-animation", Json{{"position", 4.0}});
  t.runtime->plugin("QuorelUtilities")->notifyListeners("userShakedDevice", nullptr);
  ASSERT_EQ(t.events.size(), 2u);
  EXPECT_EQ(t.events[0], (Json{{"plugin", "QuorelSequencer"},
                               {"event", "quorel-request-bar-animation"},
                               {"data", {{"position", 4.0}}}}));
  // The second event was sent with null data, and listeners still receive an empty object.
  EXPECT_EQ(t.events[1]["data"], Json::object());
}

TEST(BridgeRuntime, CallsRunInArrivalOrderOnOneSerialThread) {
  SerialThreadExecutor thread;
  Console console;
  bridge::BridgeRuntime runtime(thread, console);
  // With no plugins every call ends in an error answer, which is enough here because that answer
  // carries the id.
  runtime.setPlugins({});
  std::vector<int> order;
  // The answers are appended on the executor's thread, not on the test's.
  std::mutex mutex;
  for (int i = 0; i < 100; ++i) {
    runtime.dispatch({{"id", i}, {"plugin", "none"}, {"method", "m"}}, [&](const Json& m) {
      std::lock_guard lock(mutex);
      order.push_back(m["id"].get<int>());
    });
  }
  // Waits for the queued calls. Without it the checks below would race with the callbacks, which
  // hold references to locals of this test.
  thread.drain();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace quorel
