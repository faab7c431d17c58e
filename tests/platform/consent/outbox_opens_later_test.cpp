// An app-events outbox whose file cannot be opened at start: the events keep
// their order, time and settings in memory and join the file once it opens;
// the page hears of it.
#include <gtest/gtest.h>

#include "app_folders.h"
#include "platform/appevents/sqlite_app_events_store.h"
#include "store_home.h"
#include "test_app.h"

namespace quorel::testing {
namespace {

using bridge::Json;

class OutboxOpensLater : public ::testing::Test {
 protected:
  std::unique_ptr<TestApp> launch() {
    return std::make_unique<TestApp>(std::vector<host::ServiceInstaller>{
        installedUnder(home, log, host::installConsentServices)});
  }
  static Json describe(TestApp& app) { return app.root.pageChannel().describe(); }

  TempDir dir;
  Paths home = appFoldersUnder(dir.path());
  CapturedLines log;  // every app's console, from its start to its end
};

TEST_F(OutboxOpensLater, EventsRecordedMeanwhileJoinTheFileInOrderAndItsSettingsAreReadOnceOpen) {
  {
    auto first = launch();
    AppEvents& events = first->app->platform().appEvents;
    events.setAdvertiserIDCollectionEnabled(true);
    events.setAutoLogAppEventsEnabled(true);
    events.applicationDidFinishLaunching(LaunchOptions{{"url", "quorel:song/1"}});
  }

  BlockedFile blocked(appEventsFile(home.data));
  auto app = launch();
  AppEvents& events = app->app->platform().appEvents;
  const Json notices = describe(*app)["notices"];
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(
      notices[0].get<std::string>().find("The app events outbox of this device cannot be opened"),
      std::string::npos);
  // Until the file opens its saved settings are unknown: both off, as at a
  // first start, and the event says so.
  EXPECT_FALSE(events.isAutoLogAppEventsEnabled());
  events.activateApp();
  ASSERT_EQ(events.outbox().size(), 1u);
  EXPECT_TRUE(log.contains(
      "app events outbox not open yet: only this run's events are listed; earlier ones may "
      "exist on disk"));

  blocked.release();
  app->queue.advance(1.0);
  EXPECT_EQ(describe(*app)["status"]["stores"]["appEvents"], (Json{{"open", true}}));
  EXPECT_TRUE(events.isAutoLogAppEventsEnabled());
  EXPECT_TRUE(events.isAdvertiserIDCollectionEnabled());
  events.activateApp();
  app.reset();

  auto box = openSqliteAppEventsStore(appEventsFile(home.data))->events();
  ASSERT_EQ(box.size(), 3u);
  EXPECT_EQ(box[0].name, "launch");
  EXPECT_EQ(box[0].launchOptions, (LaunchOptions{{"url", "quorel:song/1"}}));
  EXPECT_EQ(box[1].name, "activateApp");
  EXPECT_FALSE(box[1].autoLogAppEventsEnabled);
  EXPECT_EQ(box[2].name, "activateApp");
  EXPECT_TRUE(box[2].autoLogAppEventsEnabled);
  EXPECT_LT(box[1].sequence, box[2].sequence);
}

TEST_F(OutboxOpensLater, OneThatNeverOpensIsToldOnceTheRunGoesOnAndTheLossIsNamedAtTheEnd) {
  BlockedFile blocked(appEventsFile(home.data));
  auto app = launch();
  AppEvents& events = app->app->platform().appEvents;
  events.setAutoLogAppEventsEnabled(true);
  events.activateApp();
  app->queue.advance(600.0);
  events.activateApp();

  EXPECT_EQ(describe(*app)["notices"].size(), 1u);
  const Json state = describe(*app)["status"]["stores"]["appEvents"];
  EXPECT_EQ(state["open"], false);
  EXPECT_EQ(state["keptInMemory"], 3);  // two events and the settings
  EXPECT_TRUE(events.isAutoLogAppEventsEnabled());
  auto box = events.outbox();
  ASSERT_EQ(box.size(), 2u);
  EXPECT_TRUE(box[1].autoLogAppEventsEnabled);

  app.reset();
  std::size_t named = 0;
  for (const auto& line : log.lines()) {
    named += line.rfind("app events outbox never opened (", 0) == 0 &&
             line.find("): 3 entries written in this run were not saved") != std::string::npos;
  }
  EXPECT_EQ(named, 1u);
}

}  // namespace
}  // namespace quorel::testing
