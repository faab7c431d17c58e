// What the page reports of the device (a browser sees the orientation, the
// motion and the on-screen keyboard; the desktop window the text focus), and
// the menu commands it sends for the keys it matched.
#include "host/common/page_device.h"

#include <gtest/gtest.h>

#include "device_fixtures.h"

namespace quorel {
namespace {

using bridge::Json;
using testing::eventsNamed;
using testing::TestApp;
using testing::kUtilities;

// The fixture plays the page: runtime() sends a QuorelRuntime message through the page channel and
// returns its result, while app.call() makes the plugin calls that start observers. Reports and
// menu commands then show up as events in app.events, in the order they were sent. The tests
// compare that order, the payloads and the accepted flag, and read the text focus from the device
// directly.
struct PageDeviceTest : ::testing::Test {
  TestApp app;
  // Bound from app, so it must stay declared after it; members are initialised in declaration
  // order.
  host::PageDevice& device = app.root.pageDevice();

  // A runtime call as the page sends it, answered through the page channel.
  Json runtime(const std::string& method, Json options = Json::object()) {
    std::vector<std::string> answers;
    app.root.pageChannel().receive(
        Json{{"id", 1}, {"plugin", "QuorelRuntime"}, {"method", method}, {"options", options}}
            .dump(),
        [&](std::string a) { answers.push_back(std::move(a)); });
    app.queue.runPending();
    EXPECT_EQ(answers.size(), 1u);
    // EXPECT does not stop the test, so a missing answer has to be handled here; it becomes null,
    // as does an answer without a result.
    return answers.empty() ? Json() : Json::parse(answers[0]).value("result", Json());
  }
  std::vector<std::string> eventNames() {
    std::vector<std::string> names;
    for (const auto& e : app.events) names.push_back(e["event"].get<std::string>());
    return names;
  }
};

// Going from 0 to 310.5 gives will-show, change-frame and did-show; 310.5 to 280 gives one
// change-frame; 280 to 0 gives will-hide, change-frame and did-hide. The two repeated heights add
// nothing, which makes seven events.
TEST_F(PageDeviceTest, AKeyboardThatComesMovesAndGoesGivesThePlatformsSequence) {
  app.call(kUtilities, "initKeyboardObserver");
  EXPECT_EQ(runtime("reportDevice", {{"keyboardHeight", 310.5}}), (Json{{"accepted", true}}));
  runtime("reportDevice", {{"keyboardHeight", 310.5}});  // the same again: nothing new
  runtime("reportDevice", {{"keyboardHeight", 280}});
  runtime("reportDevice", {{"keyboardHeight", 0}});
  runtime("reportDevice", {{"keyboardHeight", 0}});
  EXPECT_EQ(eventNames(), (std::vector<std::string>{
                              "keyboardWillShowNotification", "keyboardDidChangeFrameNotification",
                              "keyboardDidShowNotification", "keyboardDidChangeFrameNotification",
                              "keyboardWillHideNotification", "keyboardDidChangeFrameNotification",
                              "keyboardDidHideNotification"}));
  EXPECT_EQ(eventsNamed(app, "keyboardWillShowNotification")[0]["keyboardHeight"], 310.5);
}

TEST_F(PageDeviceTest, AReportWithAnyFieldOutOfRangeIsRefusedWhole) {
  // All three observers are started so that silence below means the report was refused, not that
  // nobody was listening.
  app.call(kUtilities, "initKeyboardObserver");
  app.call(kUtilities, "initDeviceShakeObserver");
  app.call(kUtilities, "initDeviceOrientationObserver");
  // Several rows pair a bad field with a good one, such as height -1 with a valid shake. The good
  // field must not get through either, so a report has to be checked in full before any of it is
  // applied.
  const Json refused[] = {
      {{"orientation", "sideways"}},
      {{"orientation", 3}},
      {{"keyboardHeight", -1}, {"shake", true}},
      {{"keyboardHeight", 1e12}},
      {{"keyboardHeight", "300"}},
      {{"shake", "yes"}, {"orientation", "landscapeLeft"}},
      {{"textFocus", 1}, {"keyboardHeight", 300}},
  };
  for (const Json& report : refused) {
    EXPECT_EQ(runtime("reportDevice", report), (Json{{"accepted", false}})) << report;
  }
  // The streamed front() is evaluated only when the check fails, so it is not called on an empty
  // list.
  EXPECT_TRUE(app.events.empty()) << app.events.front();
  EXPECT_FALSE(device.textFocused());
}

TEST_F(PageDeviceTest, OrientationShakeAndTextFocusReachTheirObservers) {
  app.call(kUtilities, "initDeviceShakeObserver");
  app.call(kUtilities, "initDeviceOrientationObserver");
  runtime("reportDevice", {{"orientation", "landscapeRight"}, {"shake", true}});
  runtime("reportDevice", {{"orientation", "portraitUpsideDown"}});
  runtime("reportDevice", {{"orientation", "portrait"}, {"textFocus", true}});
  // The first report gives its orientation before its shake. portraitUpsideDown gives no event, so
  // index 1 below is the later portrait.
  EXPECT_EQ(eventNames(),
            (std::vector<std::string>{"deviceOrientationDidChange", "userShakedDevice",
                                      "deviceOrientationDidChange"}));
  EXPECT_EQ(eventsNamed(app, "deviceOrientationDidChange")[1], (Json{{"orientation", "portrait"}}));
  EXPECT_TRUE(device.textFocused());
}

TEST_F(PageDeviceTest, ThePageGetsTheMenusKeysAndSendsOnlyCommandsOfTheMenus) {
  const Json commands = runtime("menuCommands")["commands"];
  ASSERT_EQ(commands.size(), 20u);
  const Json popular = {{"command", "openPopularSong"},
                        {"title", "Open popular song..."},
                        {"menu", "Song"},
                        {"key", "o"},
                        {"shift", true}};
  // Whole objects are compared, so an extra or missing field in the entry fails as well.
  EXPECT_NE(std::find(commands.begin(), commands.end(), popular), commands.end()) << commands;

  // Sent before the hotkey listener is started, so it must produce no event.
  runtime("menuCommand", {{"command", "openPopularSong"}});
  EXPECT_TRUE(app.events.empty());
  app.call(kUtilities, "initHotkeyListener");
  // A name outside the menus, a number and null are each answered with a refusal, not an error.
  for (const Json& command : {Json("togglePlayback"), Json("rm"), Json(3), Json(nullptr)}) {
    EXPECT_EQ(runtime("menuCommand", {{"command", command}}), (Json{{"accepted", false}}))
        << command;
  }
  EXPECT_EQ(runtime("menuCommand", {{"command", "openPopularSong"}}), (Json{{"accepted", true}}));
  // Exactly one event: the command sent before the listener started was not kept for later, and
  // the refused ones left nothing.
  EXPECT_EQ(eventsNamed(app, "quorel-hotkey"),
            (std::vector<Json>{{{"action", "openPopularSong"}}}));
}

}  // namespace
}  // namespace quorel
