/*
 * Sends JSON calls through the bridge runtime and checks what comes back: answers through the
 * callback given to dispatch, events, and log lines. Calls the runtime must reject go through a
 * test app whose queue is run by hand, while a plugin that throws on purpose and a run of a
 * hundred calls use a real serial thread. Where work is queued, the queue must be run or the
 * thread drained before the answers are read.
 */
#include <gtest/gtest.h>

#include <span>
#include <stdexcept>

#include "platform/core/executor.h"
#include "test_app.h"

namespace quorel {
namespace {

using bridge::Json;

// `message` is the whole call as it would arrive, so a case can also leave out a field or not be
// an object at all.
struct RuntimeErrorCase {
  const char* name;
  Json message;
  const char* code;
};

void PrintTo(const RuntimeErrorCase& c, std::ostream* os) { *os << c.name; }

class RuntimeErrors : public ::testing::TestWithParam<RuntimeErrorCase> {};

// The queue is run before the count is checked, so a second answer from queued work would be
// caught too. No event and no log line may appear: a bad call is the caller's error and is
// reported to the caller alone.
TEST_P(RuntimeErrors, AnswerWithTheRuntimesOwnErrorAndNothingElse) {
  testing::TestApp t;
  std::vector<Json> answers;
  t.runtime->dispatch(GetParam().message, [&](const Json& m) { answers.push_back(m); });
  t.queue.runAll();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["error"]["code"], GetParam().code);
  EXPECT_TRUE(answers[0]["error"]["message"].is_string());
  EXPECT_FALSE(answers[0].contains("result"));
  EXPECT_TRUE(t.events.empty());
  EXPECT_TRUE(t.lines.lines().empty());
}

// A braced list whose elements are all pairs starting with a text becomes a JSON object, so real
// lists need Json::array. Plugin and method names match by exact case, and a method is looked up
// only in the plugin named: "volume" is unknown to the sequencer. A missing method counts as
// malformed, not as unknown.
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
  // The answer is read without running the queue, so this error has to be delivered before
  // dispatch returns. The id is a text here and must come back as one, not as a number.
  t.runtime->dispatch({{"id", "call-9"}, {"plugin", "X"}, {"method", "y"}},
                      [&](const Json& m) { answer = m; });
  EXPECT_EQ(answer["id"], "call-9");
}

TEST(BridgeRuntime, EventsCarryPluginNameAndData) {
  testing::TestApp t;
  t.runtime->plugin("QuorelSequencer")
      ->notifyListeners("quorel-request-bar-animation", Json{{"position", 4.0}});
  t.runtime->plugin("QuorelUtilities")->notifyListeners("userShakedDevice", nullptr);
  ASSERT_EQ(t.events.size(), 2u);
  // The extra parentheses keep the commas inside the braces from being taken as separators between
  // the macro's arguments.
  EXPECT_EQ(t.events[0], (Json{{"plugin", "QuorelSequencer"},
                               {"event", "quorel-request-bar-animation"},
                               {"data", {{"position", 4.0}}}}));
  // An event sent with null data still carries an empty object, so a listener can look up keys
  // without checking for null first.
  EXPECT_EQ(t.events[1]["data"], Json::object());
}

// A plugin whose methods throw, as a fault in any method might.
class Faulty final : public bridge::Plugin, public bridge::PluginClass<Faulty> {
 public:
  // Calls address the plugin by this name, and the log line must contain it, joined to the
  // method's name by a dot.
  static constexpr const char* kClassName = "Faulty";
  static std::span<const bridge::BridgeMethod<Faulty>> bridgeMethods() {
    // Static storage is required: the returned span only points at the table, which must outlive
    // this function.
    static constexpr bridge::BridgeMethod<Faulty> kMethods[] = {
        {"throwsError", &Faulty::throwsError},
        {"throwsJsonTypeError", &Faulty::throwsJsonTypeError},
        {"throwsSomethingElse", &Faulty::throwsSomethingElse},
        {"answersThenThrows", &Faulty::answersThenThrows},
        {"fine", &Faulty::fine},
    };
    return kMethods;
  }
  using bridge::Plugin::Plugin;

  void throwsError(const bridge::CallPtr&) { throw std::runtime_error("out of order"); }
  void throwsJsonTypeError(const bridge::CallPtr& call) {
    // The default of 0 applies only when "n" is missing. The test sends "n" as a text, so
    // converting it to an int throws the JSON library's type_error before resolve is reached.
    call->resolve({{"n", call->options().value("n", 0)}});
  }
  // An int does not derive from std::exception, so only a catch-all handler stops it and there is
  // no message to log.
  void throwsSomethingElse(const bridge::CallPtr&) { throw 42; }
  // The answer is already out when this throws, so the runtime must log the fault without sending
  // an error as a second answer.
  void answersThenThrows(const bridge::CallPtr& call) {
    call->resolve();
    throw std::logic_error("after the answer");
  }
  void fine(const bridge::CallPtr& call) { call->resolve({{"ok", true}}); }
};

struct ThrowingCase {
  const char* method;
  const char* code;    // of the one answer; null: the method's own answer stands
  const char* thrown;  // what the log line names
};

void PrintTo(const ThrowingCase& c, std::ostream* os) {
  *os << c.method;
}

class ThrowingMethods : public ::testing::TestWithParam<ThrowingCase> {};

// Nothing a method throws ends the call thread: the call is answered once, the
// fault is logged, and the next call runs as usual.
TEST_P(ThrowingMethods, AreAnsweredOnceLoggedAndTheRuntimeGoesOn) {
  // The executor and the console are declared before the runtime built on them, so they are
  // destroyed after it.
  SerialThreadExecutor thread;
  Console console;
  CapturedLines lines;
  console.addSink(lines.sink());
  bridge::BridgeRuntime runtime(thread, console);
  runtime.setPlugins({bridge::registrationOf<Faulty>()});
  std::mutex mutex;
  std::vector<Json> answers;
  // May run on the executor's thread, hence the lock. The reads further down need none, because
  // they come after the drain.
  auto keep = [&](const Json& m) {
    std::lock_guard lock(mutex);
    answers.push_back(m);
  };
  // Every case gets the same options, though only throwsJsonTypeError reads them.
  runtime.dispatch({{"id", 1},
                    {"plugin", "Faulty"},
                    {"method", GetParam().method},
                    {"options", {{"n", "not a number"}}}},
                   keep);
  runtime.dispatch({{"id", 2}, {"plugin", "Faulty"}, {"method", "fine"}}, keep);
  thread.drain();

  // Two answers for two calls: one more would mean that a method which had already answered was
  // answered again, one fewer that a throw left its call open or stopped the thread.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["id"], 1);
  if (GetParam().code) {
    EXPECT_EQ(answers[0]["error"]["code"], GetParam().code);
  } else {
    EXPECT_FALSE(answers[0].contains("error"));
  }
  EXPECT_EQ(answers[1], (Json{{"id", 2}, {"result", {{"ok", true}}}}));
  const auto logged = lines.lines();
  // The single line belongs to the faulty call; the one that succeeds logs nothing.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(std::string("Faulty.") + GetParam().method), std::string::npos)
      << logged[0];
  EXPECT_NE(logged[0].find(GetParam().thrown), std::string::npos) << logged[0];
}

// The last column is the exception's own text where it has one. "type_error" is part of every
// message of that JSON exception, so the case does not depend on the rest of its wording.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThrowingMethods,
    ::testing::Values(ThrowingCase{"throwsError", "INTERNAL_ERROR", "out of order"},
                      ThrowingCase{"throwsJsonTypeError", "INTERNAL_ERROR", "type_error"},
                      ThrowingCase{"throwsSomethingElse", "INTERNAL_ERROR", "unknown type"},
                      ThrowingCase{"answersThenThrows", nullptr, "after the answer"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.method); });

TEST(BridgeRuntime, CallsRunInArrivalOrderOnOneSerialThread) {
  SerialThreadExecutor thread;
  Console console;
  bridge::BridgeRuntime runtime(thread, console);
  // With no plugins every call fails, but an error answer still carries its call's id, which is
  // all that is needed to see the order.
  runtime.setPlugins({});
  std::vector<int> order;
  std::mutex mutex;
  for (int i = 0; i < 100; ++i) {
    runtime.dispatch({{"id", i}, {"plugin", "none"}, {"method", "m"}}, [&](const Json& m) {
      std::lock_guard lock(mutex);
      order.push_back(m["id"].get<int>());
    });
  }
  thread.drain();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace quorel
