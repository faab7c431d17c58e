// The platform queries and native panels of QuorelUtilities through the
// bridge, with and without a window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_window.h"
#include "test_app.h"

namespace quorel::testing {
namespace {

using bridge::Json;
using Lines = std::vector<std::string>;

// Sends platform queries and panel requests through the bridge and checks the answer, the log and
// what a fake window recorded. Work on the window waits on the main queue, so the tests look once
// before running the queue and again after it, which pins down what is answered at once and what
// comes later. The constructor attaches the window for every test; the test without a window
// attaches null in its place.
struct PlatformQueriesTest : ::testing::Test {
  TestApp t;
  FakeWindow window;

  PlatformQueriesTest() { t.root.attach(&window, &t); }

  TestApp::Call start(const std::string& method, Json options = Json::object()) {
    return t.start("QuorelUtilities", method, std::move(options));
  }
  // Reading also empties the log, so each comparison covers just the lines since the last one. The
  // copy has to be made before the clear.
  Lines take() {
    Lines lines = t.lines.lines();
    t.lines.clear();
    return lines;
  }
};

TEST_F(PlatformQueriesTest, InitialSettingsAnswerAtOnceThenTakeLongPressAndTextFromTheWebView) {
  auto call = start("setInitialXcodeSettings");
  ASSERT_TRUE(call.answered());
  EXPECT_EQ(call.result(), Json::object());
  EXPECT_EQ(take(), (Lines{"[QUOREL] setInitialXcodeSettings()",
                           "[QUOREL] setInitialXcodeSettings() resolved"}));
  EXPECT_TRUE(window.recognizers.empty()) << "the window is touched on the main queue";

  t.queue.runPending();
  ASSERT_EQ(window.recognizers.size(), 1u);
  EXPECT_DOUBLE_EQ(window.recognizers[0].minimumPressDuration, 0.45);
  EXPECT_DOUBLE_EQ(window.recognizers[0].allowableMovement, 100.0);
  EXPECT_EQ(window.textInteraction, (std::vector<bool>{false}));

  // No guard against a second call: one more recognizer, and each only logs.
  start("setInitialXcodeSettings");
  t.queue.runPending();
  ASSERT_EQ(window.recognizers.size(), 2u);
  // Drops what the second call logged, so that the next comparison holds only the lines of the
  // gestures, one from each recognizer.
  take();
  for (auto& recognizer : window.recognizers) recognizer.action();
  EXPECT_EQ(take(), (Lines(2, "[QUOREL] Suppress longpress gesture")));
}

TEST_F(PlatformQueriesTest, SafeAreasAreTheWindowsInsetsUnchangedAnsweredFromTheMainQueue) {
  // Four different values, so that swapped sides show up, with fractions that would reveal
  // rounding. They are exact in binary, which makes the plain comparison below reliable.
  window.insets = EdgeInsets{47.5, 0.25, 3, 34.125};
  auto call = start("getSafeAreas");
  EXPECT_FALSE(call.answered());
  t.queue.runPending();
  ASSERT_TRUE(call.answered());
  const Json result = call.result();
  EXPECT_EQ(result, (Json{{"top", 47.5}, {"right", 0.25}, {"left", 3.0}, {"bottom", 34.125}}));
}

TEST_F(PlatformQueriesTest, WithoutAWindowSafeAreasAreFourIntegerZeros) {
  t.root.attach(nullptr, &t);
  auto call = start("getSafeAreas");
  t.queue.runPending();
  const Json result = call.result();
  EXPECT_EQ(result, (Json{{"top", 0}, {"right", 0}, {"left", 0}, {"bottom", 0}}));
  // Json treats 0 and 0.0 as equal, so the comparison above cannot tell integers from floats and
  // the type needs its own check.
  for (const char* key : {"top", "right", "left", "bottom"}) {
    EXPECT_TRUE(result[key].is_number_integer()) << key;
  }
  // Nothing else needs the window to answer.
  for (const char* method : {"setInitialXcodeSettings", "openNativeAppSettings"}) {
    auto other = start(method);
    t.queue.runPending();
    EXPECT_TRUE(other.answered()) << method;
  }
}

TEST_F(PlatformQueriesTest, ThePlatformAnswersAreFixed) {
  auto mac = start("appIsRunningOnMacOs");
  EXPECT_EQ(mac.result(), (Json{{"isMacOs", false}}));
  EXPECT_EQ(take(), (Lines{"Running on iOS"}));
  auto version = start("getMacOsVersion");
  // The version is the boolean false rather than a text, so a page that reads it must be ready for
  // that type.
  EXPECT_EQ(version.result(), (Json{{"version", false}}));
  EXPECT_TRUE(version.result()["version"].is_boolean());
  EXPECT_TRUE(take().empty());
}

TEST_F(PlatformQueriesTest, TheSavePanelShowsACacheFileAfterTheAnswer) {
  const auto file = t.app->paths().caches / "My Song.mid";
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before the panel is asked for.
  std::ofstream(file) << "MThd";
  auto call = start("displaySavePanel", {{"name", "My Song.mid"}});
  ASSERT_TRUE(call.answered());
  EXPECT_EQ(call.result(), Json::object());
  EXPECT_TRUE(window.exportPanels.empty());
  t.queue.runPending();
  EXPECT_EQ(window.exportPanels, (std::vector<std::filesystem::path>{file}));
  EXPECT_TRUE(take().empty());
}

TEST_F(PlatformQueriesTest, TheSavePanelShowsNothingForANameThatIsNoCacheFile) {
  // The target really exists outside the caches, so the links to it are not refused merely for
  // leading nowhere.
  std::ofstream(t.dir / "outside.mid") << "MThd";
  std::filesystem::create_directories(t.app->paths().caches / "folder");
  std::filesystem::create_symlink(t.dir / "outside.mid", t.app->paths().caches / "link.mid");
  // A relative target is resolved from the folder that holds the link, so this covers a second way
  // for a link to lead out.
  std::filesystem::create_symlink("../outside.mid", t.app->paths().caches / "relative.mid");
  // Two kinds of refusal: a plain name that leads to no regular file of the cache itself, and a
  // name that is not plain or not a text. Each has its own log line.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"name", "missing.mid"}}, "FILE IS NOT AVAILABLE"},
      {{{"name", "folder"}}, "FILE IS NOT AVAILABLE"},
      {{{"name", "link.mid"}}, "FILE IS NOT AVAILABLE"},
      {{{"name", "relative.mid"}}, "FILE IS NOT AVAILABLE"},
      {{{"name", "../outside.mid"}},
       "displaySavePanel: \"name\" must be a plain file name; no panel shown"},
      {Json::object(), "displaySavePanel: \"name\" must be a text; no panel shown"},
      {{{"name", 7}}, "displaySavePanel: \"name\" must be a text; no panel shown"},
  };
  for (const auto& [options, line] : cases) {
    SCOPED_TRACE(options.dump());
    auto call = start("displaySavePanel", options);
    ASSERT_TRUE(call.answered());
    // The page is not told of a refusal: the call is answered without an error, and the reason
    // appears only in the log.
    EXPECT_FALSE(call.hasError());
    t.queue.runPending();
    EXPECT_EQ(take(), (Lines{line}));
  }
  EXPECT_TRUE(window.exportPanels.empty());
}

TEST_F(PlatformQueriesTest, SettingsOpenOnTheMainQueueAndTheLogSaysWhenThereAreNone) {
  auto opened = start("openNativeAppSettings");
  ASSERT_TRUE(opened.answered());
  EXPECT_EQ(opened.result(), Json::object());
  EXPECT_EQ(window.settingsOpened, 0);
  t.queue.runPending();
  EXPECT_EQ(window.settingsOpened, 1);
  EXPECT_TRUE(take().empty());

  // The answer comes before the queue runs, so it cannot say whether settings opened. With none to
  // open the call is still answered, and the log line is the only sign.
  window.hasSettings = false;
  auto none = start("openNativeAppSettings");
  ASSERT_TRUE(none.answered());
  t.queue.runPending();
  EXPECT_EQ(take(), (Lines{"openNativeAppSettings: no settings to open on this desktop"}));
}

}  // namespace
}  // namespace quorel::testing
