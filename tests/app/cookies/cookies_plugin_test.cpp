// The cookie and tracking consent through the bridge, on the virtual clock,
// with a prompt the test answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "consent_fixtures.h"
#include "platform/appevents/app_events.h"
#include "platform/ui/idle_timer.h"
#include "test_app.h"

namespace quorel::testing {
namespace {

using Lines = std::vector<std::string>;

// The order of the members matters: the services given to the application hold the prompt, so it
// must exist first, and events refers into the application, so it comes last.
struct CookiesTest : ::testing::Test {
  std::shared_ptr<ScriptedPrompt> prompt = std::make_shared<ScriptedPrompt>();
  TestApp t{consentServicesWith(prompt)};
  AppEvents& events = t.app->platform().appEvents;

  TestApp::Call setCookieState(bridge::Json options) {
    return t.call("QuorelCookies", "setCookieState", std::move(options));
  }
  TestApp::Call accept() { return setCookieState({{"cookieConsentState", true}}); }
  // Runs the main queue before reading, so that lines logged by posted work are included, then
  // clears the log. Each expectation therefore sees just what was logged since the previous
  // take().
  Lines take() {
    t.queue.runPending();
    Lines lines = t.lines.lines();
    t.lines.clear();
    return lines;
  }
  // Counts by name, because the outbox can hold other events too, such as the one named "launch".
  int activations() const {
    auto box = events.outbox();
    return static_cast<int>(std::count_if(
        box.begin(), box.end(), [](const AppEvent& e) { return e.name == "activateApp"; }));
  }
};

// Option values that are not a Boolean true all count as declined.
TEST_F(CookiesTest, DecliningOrNoConsentTurnsBothSettingsOffAndNeverPrompts) {
  // Beside a plain false stand a missing key, the string "true", the number 1 and null, so a check
  // that merely converted the value to a Boolean would be caught.
  const std::vector<bridge::Json> declined = {
      {{"cookieConsentState", false}},   bridge::Json::object(),
      {{"cookieConsentState", "true"}},  {{"cookieConsentState", 1}},
      {{"cookieConsentState", nullptr}},
  };
  for (const auto& options : declined) {
    SCOPED_TRACE(options.dump());
    // Both settings are switched on again in each round. Otherwise the values left by the round
    // before would satisfy the checks below even if this call changed nothing.
    events.setAdvertiserIDCollectionEnabled(true);
    events.setAutoLogAppEventsEnabled(true);
    auto call = setCookieState(options);
    ASSERT_TRUE(call.answered());
    EXPECT_FALSE(call.hasError());
    EXPECT_EQ(call.message().count("result"), 0u) << "answered with no data";
    EXPECT_EQ(take(),
              (Lines{"ATT and Cookies are declined by user", "Facebook Auto-Events is:  false",
                     "Facebook Ad-ID collection is:  false"}));
    EXPECT_FALSE(events.isAutoLogAppEventsEnabled());
    EXPECT_FALSE(events.isAdvertiserIDCollectionEnabled());
  }
  EXPECT_EQ(prompt->asked, 0);
  EXPECT_EQ(activations(), 0);
}

// The page's promise settles before the user has chosen, so its success says only that the request
// was taken, not that tracking was allowed. The settings and the log lines follow when the prompt
// is answered.
TEST_F(CookiesTest, TheCallIsAnsweredBeforeThePromptIs) {
  auto call = accept();
  ASSERT_TRUE(call.answered());
  EXPECT_FALSE(call.hasError());
  EXPECT_EQ(prompt->asked, 1);
  EXPECT_EQ(take(), Lines{}) << "nothing is decided while the prompt is up";
  EXPECT_FALSE(events.isAutoLogAppEventsEnabled());

  prompt->answer(PromptAnswer::Allow);
  EXPECT_EQ(take(), (Lines{"ATT Authorized", "Facebook Auto-Events is:  true",
                           "Facebook Ad-ID collection is:  true", "Facebook: Activated app"}));
  EXPECT_EQ(activations(), 1);
}

// Cookie consent and the tracking answer act separately: accepting cookies switches automatic
// logging on, while refusing tracking keeps advertiser ID collection off.
TEST_F(CookiesTest, TheAnswerSticksSoThePromptAppearsOnce) {
  accept();
  prompt->answer(PromptAnswer::AskNotToTrack);
  EXPECT_EQ(take(), (Lines{"ATT Denied", "Facebook Auto-Events is:  true",
                           "Facebook Ad-ID collection is:  false", "Facebook: Activated app"}));
  // start is used here instead of the fixture's helper so that the log can be inspected before the
  // main queue has run.
  auto again = t.start("QuorelCookies", "setCookieState", {{"cookieConsentState", true}});
  EXPECT_TRUE(again.answered());
  EXPECT_EQ(prompt->asked, 1);
  EXPECT_TRUE(prompt->open.empty());
  EXPECT_TRUE(t.lines.lines().empty()) << "a known answer completes on the main queue too";
  // The activation line is missing this time because automatic logging was already on when the
  // second request completed.
  EXPECT_EQ(take(), (Lines{"ATT Denied", "Facebook Auto-Events is:  true",
                           "Facebook Ad-ID collection is:  false"}));
}

// Both requests wait on the one prompt; the first completion switches
// automatic logging on, so the second finds it on.
TEST_F(CookiesTest, AcceptingTwiceActivatesOnce) {
  accept();
  accept();
  EXPECT_EQ(prompt->asked, 1);
  prompt->answer(PromptAnswer::Allow);
  Lines lines = take();
  // Each waiting request logs its own completion, so the status line appears twice while the
  // activation appears once.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ATT Authorized"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Facebook: Activated app"), 1);
  EXPECT_EQ(activations(), 1);

  // A third request, made after the answer is known, completes without a prompt and again finds
  // automatic logging on.
  accept();
  EXPECT_EQ(take(), (Lines{"ATT Authorized", "Facebook Auto-Events is:  true",
                           "Facebook Ad-ID collection is:  true"}));
  EXPECT_EQ(activations(), 1);
}

TEST_F(CookiesTest, DecliningAfterAcceptingTurnsBothOffAndActivatesNothing) {
  accept();
  prompt->answer(PromptAnswer::Allow);
  // Discards the lines of the acceptance, so that the next take() shows those of the decline
  // alone.
  take();
  ASSERT_EQ(activations(), 1);
  setCookieState({{"cookieConsentState", false}});
  EXPECT_EQ(take(),
            (Lines{"ATT and Cookies are declined by user", "Facebook Auto-Events is:  false",
                   "Facebook Ad-ID collection is:  false"}));
  EXPECT_EQ(activations(), 1) << "nothing undoes the earlier activation, nothing adds one";
}

// Accepting again after declining is a step from off to on: it activates anew.
TEST_F(CookiesTest, AcceptingAfterDecliningActivatesAgain) {
  accept();
  prompt->answer(PromptAnswer::Allow);
  setCookieState({{"cookieConsentState", false}});
  accept();
  take();
  // One activation for each step from off to on. The second acceptance needs no answer from the
  // test, because the first one is remembered.
  EXPECT_EQ(activations(), 2);
}

// A dismissal completes the request much like a refusal: automatic logging goes on, collection
// stays off and the activation is sent. The difference is that it is not remembered, so the next
// acceptance opens a second prompt.
TEST_F(CookiesTest, ADismissedPromptIsNotDeterminedAndAsksAgainNextTime) {
  accept();
  prompt->answer(PromptAnswer::Dismissed);
  EXPECT_EQ(take(), (Lines{"ATT Not Determined", "Facebook Auto-Events is:  true",
                           "Facebook Ad-ID collection is:  false", "Facebook: Activated app"}));
  accept();
  EXPECT_EQ(prompt->asked, 2);
}

// The activation is decided on the completion's thread but runs on the main
// queue: each event the outbox holds carries the settings in force then.
TEST_F(CookiesTest, TheActivationRunsOnTheMainQueueWithTheSettingsInForce) {
  accept();
  prompt->answer(PromptAnswer::Allow);
  EXPECT_EQ(activations(), 0) << "not before the main queue runs";
  t.queue.runPending();
  auto box = events.outbox();
  ASSERT_EQ(box.size(), 1u);
  EXPECT_EQ(box[0].name, "activateApp");
  EXPECT_TRUE(box[0].advertiserIDCollectionEnabled);
  EXPECT_TRUE(box[0].autoLogAppEventsEnabled);
}

// One raw authorization status with the log line and the collection setting it must lead to. The
// name becomes part of the test's name, so it has to be unique and made of letters, digits or
// underscores.
struct StatusCase {
  const char* name;
  int status;
  const char* line;
  bool advertiserIDCollection;
};

// GoogleTest finds this overload by the argument's type. Without it a failure would print the
// struct's raw bytes, pointers included.
void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << "status " << c.status;
}

class CookiesStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(CookiesStatusTest, AcceptingGivesTheStatusLineAndSettings) {
  const StatusCase c = GetParam();
  // The fake reports a fixed status in place of a prompt, which lets the test use values that no
  // prompt answer would produce. The test keeps its own shared pointer to read the request count
  // afterwards.
  auto tracking = std::make_shared<FixedTrackingAuthorization>(c.status);
  TestApp t({[tracking](host::ServiceContext& context) {
    context.services.trackingAuthorization = tracking;
  }});
  AppEvents& events = t.app->platform().appEvents;
  auto call = t.call("QuorelCookies", "setCookieState", {{"cookieConsentState", true}});
  ASSERT_TRUE(call.answered());
  EXPECT_EQ(tracking->requests, 1);
  const std::string flag = c.advertiserIDCollection ? "true" : "false";
  // Whatever the status, automatic logging goes on and the activation is sent; the status decides
  // only the first line and the advertiser ID setting.
  EXPECT_EQ(t.lines.lines(),
            (Lines{c.line, "Facebook Auto-Events is:  true",
                   "Facebook Ad-ID collection is:  " + flag, "Facebook: Activated app"}));
  EXPECT_EQ(events.isAdvertiserIDCollectionEnabled(), c.advertiserIDCollection);
  EXPECT_TRUE(events.isAutoLogAppEventsEnabled());
}

// Statuses 0 to 3 each have their own line. The values 4 and -1 lie just outside that range on
// either side and must be logged as unknown, with collection off.
INSTANTIATE_TEST_SUITE_P(EveryStatus, CookiesStatusTest,
                         ::testing::Values(StatusCase{"NotDetermined", 0, "ATT Not Determined",
                                                      false},
                                           StatusCase{"Restricted", 1, "ATT Restricted", false},
                                           StatusCase{"Denied", 2, "ATT Denied", false},
                                           StatusCase{"Authorized", 3, "ATT Authorized", true},
                                           StatusCase{"Four", 4, "ATT Unknown", false},
                                           StatusCase{"MinusOne", -1, "ATT Unknown", false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(LaunchStartUp, KeepsTheScreenAwakeStartsTheAppEventsAndLogsTheirSettings) {
  TestApp t{consentServicesWith(std::make_shared<ScriptedPrompt>())};
  Platform& platform = t.app->platform();
  // Collection is switched on while automatic logging stays off, so the two logged values differ
  // and a mix-up between them would show.
  platform.appEvents.setAdvertiserIDCollectionEnabled(true);
  ASSERT_FALSE(platform.idleTimer.isIdleTimerDisabled());

  EXPECT_TRUE(t.root.delegate().didFinishLaunchingWithOptions(LaunchOptions{{"url", "quorel:x"}}));
  EXPECT_TRUE(platform.idleTimer.isIdleTimerDisabled());
  EXPECT_EQ(t.lines.lines(), (Lines{"Facebook in AppDelegate Auto-Events is:  false",
                                    "Facebook in AppDelegate Ad-ID collection is:  true"}));
  // The launch event is recorded although automatic logging is off, and it carries the launch
  // options along with both settings as they stood at launch.
  auto box = platform.appEvents.outbox();
  ASSERT_EQ(box.size(), 1u);
  EXPECT_EQ(box[0].name, "launch");
  EXPECT_EQ(box[0].launchOptions, (LaunchOptions{{"url", "quorel:x"}}));
  EXPECT_TRUE(box[0].advertiserIDCollectionEnabled);
  EXPECT_FALSE(box[0].autoLogAppEventsEnabled);
}

// In a browser the page keeps the screen awake: it hears the request as it
// happens, and a page that connects later asks for it.
TEST(LaunchStartUp, InABrowserThePageIsAskedForAWakeLock) {
  TestApp t;
  t.root.lifecycle().launched(true, true);
  t.queue.runPending();
  EXPECT_TRUE(t.app->platform().idleTimer.isIdleTimerDisabled());
  const bridge::Json wake{
      {"plugin", "QuorelRuntime"}, {"event", "keepScreenAwake"}, {"data", {{"awake", true}}}};
  // The message is searched for among all events, so the test does not depend on what else a
  // launch sends to the page.
  EXPECT_NE(std::find(t.events.begin(), t.events.end(), wake), t.events.end());

  std::string reply;
  // This stands for a page that missed the event: it asks for the outstanding requests and learns
  // from the reply that the screen should stay awake.
  t.root.pageChannel().receive(R"({"id":1,"plugin":"QuorelRuntime","method":"pageRequests"})",
                               [&](std::string m) { reply = std::move(m); });
  EXPECT_EQ(bridge::Json::parse(reply)["result"]["keepScreenAwake"], true);
}

// In a browser the page shows the prompt and answers through the runtime.
TEST(PagePrompt, ThePageShowsThePromptAndItsAnswerCompletesTheRequest) {
  TestApp t;
  // Sends a raw message to the page channel and returns the result part of the reply, or null if
  // there is none. It leaves the main queue alone, which the checks on delayed completion below
  // rely on.
  auto runtimeCall = [&t](const std::string& method, bridge::Json options) {
    bridge::Json answer;
    t.root.pageChannel().receive(
        bridge::Json{
            {"id", 9}, {"plugin", "QuorelRuntime"}, {"method", method}, {"options", options}}
            .dump(),
        [&](std::string m) { answer = bridge::Json::parse(m); });
    return answer.value("result", bridge::Json());
  };
  auto call = t.call("QuorelCookies", "setCookieState", {{"cookieConsentState", true}});
  ASSERT_TRUE(call.answered());
  const bridge::Json shown{
      {"plugin", "QuorelRuntime"}, {"event", "trackingPrompt"}, {"data", {{"prompt", 1}}}};
  ASSERT_EQ(t.events, std::vector<bridge::Json>{shown});
  // The open prompt's number is also available on request, so a page that did not get the event
  // can still show the prompt and answer it.
  EXPECT_EQ(runtimeCall("pageRequests", {})["trackingPrompt"], 1);

  // A wrong prompt number and an unknown answer word are both turned down without closing the
  // prompt, which is why the valid answer further down is still accepted.
  EXPECT_EQ(runtimeCall("answerTrackingPrompt", {{"prompt", 2}, {"answer", "allow"}}),
            (bridge::Json{{"accepted", false}}))
      << "not the open prompt";
  EXPECT_EQ(runtimeCall("answerTrackingPrompt", {{"prompt", 1}, {"answer", "maybe"}}),
            (bridge::Json{{"accepted", false}}));
  EXPECT_TRUE(t.lines.lines().empty());

  EXPECT_EQ(runtimeCall("answerTrackingPrompt", {{"prompt", 1}, {"answer", "allow"}}),
            (bridge::Json{{"accepted", true}}));
  EXPECT_TRUE(t.lines.lines().empty())
      << "the answer is handed on through the main queue, as the desktop dialog's is";
  t.queue.runPending();
  EXPECT_EQ(t.lines.lines(),
            (Lines{"ATT Authorized", "Facebook Auto-Events is:  true",
                   "Facebook Ad-ID collection is:  true", "Facebook: Activated app"}));
  EXPECT_EQ(runtimeCall("answerTrackingPrompt", {{"prompt", 1}, {"answer", "allow"}}),
            (bridge::Json{{"accepted", false}}))
      << "answered once";
  // Once answered, the prompt is no longer listed, so a page that connects now would not show it
  // again.
  EXPECT_TRUE(runtimeCall("pageRequests", {})["trackingPrompt"].is_null());
}

// With no page and no window (the command-line tool) nobody can be asked.
TEST(PagePrompt, WithNothingAttachedTheAnswerIsNotDeterminedAtOnce) {
  TestApp t;
  // Detaching has to come before the call, so that the request finds no page to ask.
  t.root.detach();
  t.call("QuorelCookies", "setCookieState", {{"cookieConsentState", true}});
  EXPECT_TRUE(t.events.empty());
  EXPECT_EQ(t.lines.lines().front(), "ATT Not Determined");
}

TEST(RetiredAnalytics, EachLogsItsWarningAndAnswersWithNoData) {
  for (const auto& [method, line] : std::vector<std::pair<std::string, std::string>>{
           {"setAppAnalytics", "[WARNING] setAppAnalytics still called"},
           {"trackEvent", "[WARNING] trackEvent still called"}}) {
    // A new application for each method keeps the log to that method's single warning, which the
    // exact comparison below needs.
    TestApp t;
    auto call = t.call("QuorelUtilities", method, {{"name", "song-saved"}});
    ASSERT_TRUE(call.answered()) << method;
    EXPECT_FALSE(call.hasError());
    EXPECT_EQ(call.message().count("result"), 0u);
    EXPECT_EQ(t.lines.lines(), Lines{line});
    EXPECT_TRUE(t.app->platform().appEvents.outbox().empty()) << "nothing is reported";
  }
}

}  // namespace
}  // namespace quorel::testing
