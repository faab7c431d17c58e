// A store whose file cannot be opened at start: what the page writes is
// acknowledged and kept, reaches the file once it opens (tried again from the
// main queue, never on a call's path), and the page hears of both.

#include <gtest/gtest.h>

#include <functional>

#include "app_folders.h"
#include "host/common/service_installers.h"
#include "platform/store/cloud_hub.h"
#include "platform/store/sqlite_cloud_store.h"
#include "platform/store/sqlite_local_defaults.h"
#include "store_home.h"
#include "test_app.h"

namespace quorel {
namespace {

using bridge::Json;
using testing::BlockedFile;
using testing::TestApp;

// One of the stores of the data sync plugin: where its file is, how the page
// writes, removes and reads it, and how describe names it.
struct StoreCase {
  const char* name;
  const char* describedAs;
  std::function<std::filesystem::path(const Paths&)> file;
  const char* setMethod;
  const char* removeMethod;
  std::function<std::optional<std::string>(Platform&, const std::string& key)> read;
};

const StoreCase kStores[] = {
    {"LocalDefaults", "localDefaults",
     [](const Paths& p) { return localDefaultsFile(p.config, "me"); }, "setInUserDefaults",
     "removeUserDefaultEntry",
     [](Platform& p, const std::string& key) { return p.localDefaults.stringForKey(key); }},
    // `set` writes the local defaults too; the cloud store is read on its own.
    {"CloudStore", "cloudStore",
     [](const Paths& p) { return p.data / "cloud" / cloud_hub::kFileName; }, "set", "remove",
     [](Platform& p, const std::string& key) { return p.cloudStore.stringForKey(key); }},
};

class StoreOpensLater : public ::testing::TestWithParam<StoreCase> {
 protected:
  std::unique_ptr<TestApp> launch() {
    return std::make_unique<TestApp>(std::vector<host::ServiceInstaller>{
        testing::installedUnder(home, log, host::installStoreServices)});
  }

  static Json call(TestApp& app, const char* method, Json options) {
    auto c = app.call("QuorelDataSync", method, std::move(options));
    EXPECT_TRUE(c.answered()) << method;
    EXPECT_FALSE(c.hasError()) << c.message();
    return c.result();
  }
  static Json describe(TestApp& app) { return app.root.pageChannel().describe(); }
  static std::size_t noticesContaining(TestApp& app, const std::string& text) {
    std::size_t n = 0;
    const Json notices = describe(app)["notices"];
    for (const auto& notice : notices) {
      n += notice.get<std::string>().find(text) != std::string::npos;
    }
    return n;
  }

  testing::TempDir dir;
  Paths home = testing::appFoldersUnder(dir.path());
  CapturedLines log;  // every app's console, from its start to its end
};

TEST_P(StoreOpensLater, WhatWasWrittenMeanwhileIsSavedOverTheFileAndReadsBackAfterARestart) {
  const StoreCase& store = GetParam();
  auto read = [&](TestApp& app, const std::string& key) {
    return store.read(app.app->platform(), key);
  };
  {
    auto first = launch();
    call(*first, store.setMethod, {{"key", "k"}, {"value", "old"}});
    call(*first, store.setMethod, {{"key", "onDisk"}, {"value", "disk"}});
    call(*first, store.setMethod, {{"key", "gone"}, {"value", "x"}});
  }

  BlockedFile blocked(store.file(home));
  auto app = launch();
  const std::string what =
      store.describedAs == std::string("cloudStore") ? "cloud store" : "local defaults";
  EXPECT_EQ(noticesContaining(*app, "kept in memory until the store opens"), 1u);
  EXPECT_EQ(describe(*app)["status"]["stores"][store.describedAs]["open"], false);

  // Every write is acknowledged with what was written.
  EXPECT_EQ(call(*app, store.setMethod, {{"key", "k"}, {"value", "new"}}),
            (Json{{"key", "k"}, {"value", "new"}}));
  call(*app, store.setMethod, {{"key", "n"}, {"value", "1"}});
  call(*app, store.removeMethod, {{"key", "gone"}});

  // Reads answer what this run wrote; of the rest the log says it may be on disk.
  EXPECT_EQ(read(*app, "k"), "new");
  EXPECT_EQ(read(*app, "gone"), std::nullopt);
  log.clear();
  EXPECT_EQ(read(*app, "onDisk"), std::nullopt);
  EXPECT_TRUE(log.contains(what +
                           " not open yet: \"onDisk\" is not among this run's writes and reads as "
                           "missing; it and other keys may exist on disk"));

  // Tried again on the main queue: still blocked after a second.
  app->queue.advance(1.0);
  EXPECT_EQ(describe(*app)["status"]["stores"][store.describedAs]["keptInMemory"], 3);

  // Free again, but a call does not open it: only the next try does.
  blocked.release();
  call(*app, store.setMethod, {{"key", "n"}, {"value", "2"}});
  EXPECT_EQ(describe(*app)["status"]["stores"][store.describedAs]["open"], false);
  app->queue.advance(5.0);
  EXPECT_EQ(describe(*app)["status"]["stores"][store.describedAs], (Json{{"open", true}}));
  EXPECT_TRUE(log.contains(what +
                           " opened after 2 failed attempts: the 3 entries written meanwhile are "
                           "saved in it"));
  EXPECT_EQ(noticesContaining(*app,
                              "opened: what was written while it could not be opened is "
                              "saved in it"),
            1u);
  EXPECT_EQ(noticesContaining(*app, "kept in memory until the store opens"), 1u);

  // This run's writes won over the file's; the file's other keys are back.
  EXPECT_EQ(read(*app, "k"), "new");
  EXPECT_EQ(read(*app, "onDisk"), "disk");
  app.reset();

  auto again = launch();
  EXPECT_EQ(read(*again, "k"), "new");
  EXPECT_EQ(read(*again, "n"), "2");
  EXPECT_EQ(read(*again, "onDisk"), "disk");
  EXPECT_EQ(read(*again, "gone"), std::nullopt);
  EXPECT_EQ(describe(*again)["notices"].size(), 0u);
}

TEST_P(StoreOpensLater, OneThatNeverOpensIsToldOnceTheRunGoesOnAndTheLossIsNamedAtTheEnd) {
  const StoreCase& store = GetParam();
  BlockedFile blocked(store.file(home));
  auto app = launch();
  call(*app, store.setMethod, {{"key", "a"}, {"value", "1"}});
  app->queue.advance(600.0);  // twenty-odd more tries
  call(*app, store.setMethod, {{"key", "b"}, {"value", "2"}});

  EXPECT_EQ(describe(*app)["notices"].size(), 1u);
  EXPECT_EQ(noticesContaining(*app, "if it does not open before the app quits, it is lost"), 1u);
  const Json state = describe(*app)["status"]["stores"][store.describedAs];
  EXPECT_EQ(state["open"], false);
  EXPECT_EQ(state["keptInMemory"], 2);
  EXPECT_GT(state["failedOpens"].get<int>(), 20);
  EXPECT_NE(state["error"].get<std::string>().find("unable to open database file"),
            std::string::npos);
  EXPECT_EQ(store.read(app->app->platform(), "b"), "2");
  // The rest of the app goes on.
  EXPECT_TRUE(app->call("QuorelPlayback", "initPlayer").answered());

  app.reset();
  std::size_t named = 0;
  for (const auto& line : log.lines()) {
    named += line.find(" never opened (") != std::string::npos &&
             line.find("): 2 entries written in this run were not saved") != std::string::npos;
  }
  EXPECT_EQ(named, 1u);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreOpensLater, ::testing::ValuesIn(kStores),
                         [](const auto& param) { return std::string(param.param.name); });

// The cloud store that opens late is the one the page's observer follows: what
// another device wrote meanwhile is heard, through the exchange the page asked
// for while the hub was not open.
TEST(CloudStoreOpensLater, OtherDevicesAreHeardOnceItOpens) {
  testing::TempDir dir;
  const Paths home = testing::appFoldersUnder(dir.path());
  CapturedLines log;
  BlockedFile blocked(home.data / "cloud" / cloud_hub::kFileName);
  TestApp app(std::vector<host::ServiceInstaller>{
      testing::installedUnder(home, log, host::installStoreServices)});
  EXPECT_TRUE(app.call("QuorelDataSync", "addCloudChangesObserver").answered());
  EXPECT_TRUE(app.call("QuorelDataSync", "sync").answered());

  blocked.release();
  {
    CloudStoreSettings other;
    other.hubDirectory = home.data / "cloud";
    other.deviceId = "other";
    other.watch = false;
    NotificationCenter elsewhere;
    SqliteCloudStore(other, elsewhere, [](std::string_view) {}).setString("song", "la");
  }
  app.queue.advance(1.0);

  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0]["event"], "cloudValueWasUpdatedExternally");
  EXPECT_EQ(app.events[0]["data"]["changedKeys"], Json::array({"song"}));
  EXPECT_EQ(app.events[0]["data"]["changeReason"], CloudStore::kInitialSyncChange);
}

}  // namespace
}  // namespace quorel
