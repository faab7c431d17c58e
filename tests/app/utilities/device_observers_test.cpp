// Orientation, shake and keyboard observers of the utilities plugin: what the
// page hears once it asked, and only then.
#include <gtest/gtest.h>

#include "device_fixtures.h"
#include "fake_window.h"

namespace quorel {
namespace {

using bridge::Json;
using testing::eventsNamed;
using testing::TestApp;
using testing::TurnableSensor;
using O = DeviceOrientation;
using testing::kUtilities;

// Drives the device observers with a turnable sensor and posted notifications, then compares the
// events and log lines that the app recorded. The fixture lends its sensor to the app, so a turn
// made on the sensor travels through the app and comes out as an event for the page. Each test
// sets its observer up through the bridge before it expects events, because earlier turns and
// notifications are not sent. The sensor must stay declared before the app: members are
// initialised in that order, and the app's initialiser uses it.
struct ObserverTest : ::testing::Test {
  std::shared_ptr<TurnableSensor> sensor = std::make_shared<TurnableSensor>();
  TestApp app{testing::lending(sensor)};

  // An empty answer has no "result" key at all, so an empty object under that key would fail.
  // ASSERT_TRUE leaves only this helper; the calling test goes on.
  void expectAnsweredEmpty(const TestApp::Call& call) {
    ASSERT_TRUE(call.answered());
    EXPECT_FALSE(call.hasError()) << call.message();
    EXPECT_EQ(call.message().count("result"), 0u) << call.message();
  }
  std::vector<std::string> orientations() {
    std::vector<std::string> sent;
    for (const auto& data : eventsNamed(app, "deviceOrientationDidChange")) {
      sent.push_back(data.at("orientation").get<std::string>());
    }
    return sent;
  }
};

// One row of the table: the readings fed to a fresh app and the exact list the page must hear, in
// order. An empty list demands silence.
struct Turns {
  const char* what;
  std::vector<O> turns;
  std::vector<std::string> sent;
};

// Flat readings keep the last orientation, while Unknown counts as portrait. So left, FaceUp,
// Portrait gives "left" and "portrait", with nothing for the middle reading, and Unknown after
// Portrait gives nothing because the reduced value stays the same.
TEST_F(ObserverTest, OnlyAChangeOfTheReducedOrientationReachesThePage) {
  const Turns cases[] = {
      {"upright stays silent", {O::Portrait, O::Unknown, O::Portrait}, {}},
      {"left, flat, upright", {O::LandscapeLeft, O::FaceUp, O::Portrait}, {"left", "portrait"}},
      {"upside down keeps right",
       {O::LandscapeRight, O::PortraitUpsideDown, O::LandscapeRight},
       {"right"}},
      {"unknown in landscape is portrait", {O::LandscapeLeft, O::Unknown}, {"left", "portrait"}},
      {"face down keeps left",
       {O::LandscapeLeft, O::FaceDown, O::LandscapeRight, O::LandscapeLeft},
       {"left", "right", "left"}},
  };
  for (const Turns& c : cases) {
    // The last orientation is state that outlives a turn, so each row gets its own sensor and app.
    // With a shared one, a row that ends in "left" would swallow a "left" at the start of the
    // next.
    auto s = std::make_shared<TurnableSensor>();
    TestApp fresh{testing::lending(s)};
    fresh.call(kUtilities, "initDeviceOrientationObserver");
    for (O o : c.turns) s->turn(o);
    std::vector<std::string> sent;
    for (const auto& data : eventsNamed(fresh, "deviceOrientationDidChange")) {
      ASSERT_EQ(data.size(), 1u) << data;
      sent.push_back(data.at("orientation").get<std::string>());
    }
    EXPECT_EQ(sent, c.sent) << c.what;
  }
}

// The same reading is turned twice on purpose. If the set-up took over the earlier reading as the
// last one sent, the second turn would be no change and the list would stay empty.
TEST_F(ObserverTest, TurnsBeforeTheObserverAreNotSentButStillCountAsTheDevice) {
  sensor->turn(O::LandscapeLeft);
  EXPECT_TRUE(orientations().empty());
  app.call(kUtilities, "initDeviceOrientationObserver");
  // Started in landscape: the first reading after the page asked is a change.
  sensor->turn(O::LandscapeLeft);
  EXPECT_EQ(orientations(), (std::vector<std::string>{"left"}));
}

TEST_F(ObserverTest, ASecondOrientationSetUpIsAnsweredLoggedAndAddsNoObserver) {
  const auto first = app.call(kUtilities, "initDeviceOrientationObserver");
  const auto second = app.call(kUtilities, "initDeviceOrientationObserver");
  expectAnsweredEmpty(first);
  expectAnsweredEmpty(second);
  // Both calls log, yet the single "right" below shows that the second added no observer: one more
  // that also reported would put "right" in the list twice.
  EXPECT_EQ(app.lines.count("initialize device rotation observer"), 2u);
  sensor->turn(O::LandscapeRight);
  EXPECT_EQ(orientations(), (std::vector<std::string>{"right"}));
  EXPECT_EQ(app.lines.count("Orientation: Landscape Right"), 1u);
  sensor->turn(O::LandscapeLeft);
  sensor->turn(O::Portrait);
  EXPECT_EQ(app.lines.count("Orientation: Landscape Left"), 1u);
  EXPECT_EQ(app.lines.count("Orientation: Portrait"), 1u);
}

TEST_F(ObserverTest, AShakeReachesThePageOnceEachAfterItAskedAndNeverBefore) {
  app.notifications.post(kUserShakedDeviceNotification);
  EXPECT_TRUE(eventsNamed(app, "userShakedDevice").empty());
  expectAnsweredEmpty(app.call(kUtilities, "initDeviceShakeObserver"));
  expectAnsweredEmpty(app.call(kUtilities, "initDeviceShakeObserver"));
  // Two posts after two set-ups must give two events. An observer added by each set-up would give
  // four.
  app.notifications.post(kUserShakedDeviceNotification);
  app.notifications.post(kUserShakedDeviceNotification);
  EXPECT_EQ(eventsNamed(app, "userShakedDevice"),
            (std::vector<Json>(2, Json{{"userShakedDevice", true}})));
  EXPECT_EQ(app.lines.count("userShakedDevice() called"), 2u);
}

TEST_F(ObserverTest, EachKeyboardNotificationIsSentOnceWithItsOwnFlag) {
  // Posted before any set-up, so it must leave no trace: if it were sent, the total below would be
  // five instead of four.
  app.notifications.post(kKeyboardDidShowNotification);
  expectAnsweredEmpty(app.call(kUtilities, "initKeyboardObserver"));
  expectAnsweredEmpty(app.call(kUtilities, "initKeyboardObserver"));
  for (const char* name : {kKeyboardDidChangeFrameNotification, kKeyboardDidShowNotification,
                           kKeyboardWillHideNotification, kKeyboardDidHideNotification}) {
    app.notifications.post(name);
  }
  const std::vector<std::string> names = {
      "keyboardDidChangeFrameNotification", "keyboardDidShowNotification",
      "keyboardWillHideNotification", "keyboardDidHideNotification"};
  // This has to stop the test on a mismatch, because the loop indexes the recorded events by
  // position and would run past the end of a shorter list.
  ASSERT_EQ(app.events.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(app.events[i]["plugin"], kUtilities);
    EXPECT_EQ(app.events[i]["event"], names[i]);
    EXPECT_EQ(app.events[i]["data"], (Json{{names[i], true}}));
    EXPECT_EQ(app.lines.count(names[i]), 1u) << names[i];
  }
}

TEST_F(ObserverTest, TheWillShowEventCarriesTheEndFrameHeightOrTheIntegerZero) {
  app.call(kUtilities, "initKeyboardObserver");
  struct Case {
    const char* what;
    Json userInfo;
    // The number's type is part of the expectation: a literal with a decimal point stands for a
    // float, a plain 0 for an integer. The whole-point row posts the integer 300 and expects the
    // float 300.0.
    Json height;
  };
  const Case cases[] = {
      {"a frame",
       {{kKeyboardFrameEndUserInfoKey, {{"x", 0}, {"y", 500}, {"height", 291.5}}}},
       291.5},
      {"a whole-point frame", {{kKeyboardFrameEndUserInfoKey, {{"height", 300}}}}, 300.0},
      {"no user info", nullptr, 0},
      {"no frame", {{"other", 1}}, 0},
      {"a frame of another type", {{kKeyboardFrameEndUserInfoKey, "300"}}, 0},
      {"a frame without height", {{kKeyboardFrameEndUserInfoKey, {{"width", 300}}}}, 0},
  };
  for (const Case& c : cases) {
    // The app and its observer are shared by the rows, so earlier events are dropped to leave
    // exactly one to check.
    app.events.clear();
    app.notifications.post(kKeyboardWillShowNotification, nullptr, c.userInfo);
    auto sent = eventsNamed(app, "keyboardWillShowNotification");
    ASSERT_EQ(sent.size(), 1u) << c.what;
    EXPECT_EQ(sent[0]["keyboardWillShowNotification"], true) << c.what;
    const Json& height = sent[0]["keyboardHeight"];
    EXPECT_EQ(height, c.height) << c.what;
    // The page tells "no frame" apart by its type: 0, never 0.0.
    EXPECT_EQ(height.is_number_float(), c.height.is_number_float()) << c.what << " " << height;
  }
}

// The web view takes typing only while the keyboard is up.
TEST_F(ObserverTest, TheKeyboardSwitchesTheWebViewsTextInteractionOnAndOff) {
  testing::FakeWindow window;
  app.root.attach(&window, &app);
  app.call(kUtilities, "initKeyboardObserver");
  app.notifications.post(kKeyboardWillShowNotification);
  // The queue is run before looking, so a switch that arrives as a queued task has been made by
  // then.
  app.queue.runPending();
  EXPECT_EQ(window.textInteraction, (std::vector<bool>{true}));
  app.notifications.post(kKeyboardWillHideNotification);
  app.queue.runPending();
  EXPECT_EQ(window.textInteraction, (std::vector<bool>{true, false}));
  // The window is local to this test and is destroyed before the fixture's app, so it is detached
  // while it still exists.
  app.root.detach();
}

}  // namespace
}  // namespace quorel
