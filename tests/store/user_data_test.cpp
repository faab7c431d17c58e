// The user's data moves once out of the folder it shared with an install's
// bundle into a folder of its own, and is found there: the stores written
// before the move answer after it, and the program's files stay where they
// were.

#include "host/common/user_data.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "build_info.h"
#include "host/common/app_host.h"
#include "temp_dir.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;
using bridge::Json;

EnvironmentLookup environmentOf(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// One run of the app on the real stores in `paths`: the answer to each call.
std::vector<Json> runApp(const Paths& paths,
                         const std::vector<std::pair<std::string, Json>>& calls) {
  host::AppHost::Settings settings;
  settings.paths = paths;
  settings.installers = {host::installStoreServices};
  host::AppHost app(std::move(settings));
  std::vector<Json> answers;
  int id = 0;
  for (const auto& [method, options] : calls) {
    app.runtime().dispatch(
        {{"id", ++id}, {"plugin", "QuorelDataSync"}, {"method", method}, {"options", options}},
        [&answers](const Json& answer) { answers.push_back(answer.value("result", Json())); });
    app.manualQueue()->runPending();
  }
  return answers;
}

class UserData : public ::testing::Test {
 protected:
  testing::TempDir home;
  EnvironmentLookup env = environmentOf({{"HOME", home.path().string()}});
  fs::path legacy = home / ".local/share/quorel";
  fs::path own = home.path() / ".local/share" / kAppId;
  std::vector<std::string> logged;
  std::function<void(std::string_view)> log = [this](std::string_view l) {
    logged.emplace_back(l);
  };

  Paths resolve() { return host::resolveInstancePaths({}, env, home / "bin", log); }
  fs::path gathering() const {
    return own.parent_path() / ("." + own.filename().string() + ".moving");
  }
};

TEST_F(UserData, StoresWrittenBesideAnInstallsBundleAreFoundAfterTheyMoveToAFolderOfTheirOwn) {
  // An install under ~/.local: its bundle in ~/.local/share/quorel, where the
  // app also kept the user's stores.
  writeFile(legacy / "web/index.html", "<!doctype html>");
  Paths before = resolvePaths({}, env, home / "bin");
  before.data = legacy;
  runApp(before, {{"set", {{"key", "song"}, {"value", "verse"}}}});
  writeFile(legacy / "app-events.sqlite3", "outbox");
  ASSERT_TRUE(fs::exists(legacy / "cloud"));

  const Paths after = resolve();
  EXPECT_EQ(after.data, own);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("Moved the app's data"), std::string::npos) << logged[0];
  EXPECT_TRUE(fs::exists(own / "cloud"));
  EXPECT_TRUE(fs::exists(own / "app-events.sqlite3"));
  EXPECT_FALSE(fs::exists(legacy / "cloud"));
  EXPECT_FALSE(fs::exists(legacy / "app-events.sqlite3"));
  EXPECT_TRUE(fs::exists(legacy / "web/index.html")) << "the program's files are not the user's";
  const auto answers = runApp(after, {{"get", {{"key", "song"}}}});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].value("value", ""), "verse") << answers[0];

  // Once: what an old version writes there later stays there.
  writeFile(legacy / "cloud/late", "x");
  logged.clear();
  EXPECT_EQ(resolve().data, own);
  EXPECT_TRUE(logged.empty());
  EXPECT_TRUE(fs::exists(legacy / "cloud/late"));
}

TEST_F(UserData, NothingMovesWhereNothingOfTheUsersIsOrAFolderWasChosen) {
  writeFile(legacy / "web/index.html", "<!doctype html>");
  EXPECT_EQ(resolve().data, own);
  EXPECT_FALSE(fs::exists(own)) << "made only by the stores, when they open";
  EXPECT_TRUE(logged.empty());

  writeFile(legacy / "cloud/hub.sqlite3", "hub");
  PathOverrides chosen;
  chosen.data = home / "mine";
  EXPECT_EQ(host::resolveInstancePaths(chosen, env, home / "bin", log).data, home / "mine");
  const auto byVariable =
      environmentOf({{"HOME", home.path().string()}, {"QUOREL_DATA_DIR", (home / "var").string()}});
  EXPECT_EQ(host::resolveInstancePaths({}, byVariable, home / "bin", log).data, home / "var");
  EXPECT_TRUE(fs::exists(legacy / "cloud/hub.sqlite3"));
  EXPECT_TRUE(logged.empty());
}

TEST_F(UserData, AMoveThatCannotBeMadeLeavesTheDataWhereItWasAndUsesItThere) {
  writeFile(legacy / "cloud/hub.sqlite3", "hub");
  writeFile(legacy / "app-events.sqlite3-wal", "log");
  // Where the entries would be gathered, a file stands in the way.
  writeFile(gathering(), "in the way");
  EXPECT_EQ(resolve().data, legacy);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("Could not move the app's data"), std::string::npos) << logged[0];
  EXPECT_TRUE(fs::exists(legacy / "cloud/hub.sqlite3"));
  EXPECT_TRUE(fs::exists(legacy / "app-events.sqlite3-wal"));
  EXPECT_FALSE(fs::exists(own));
}

TEST_F(UserData, AMoveCutShortIsTakenUpAtTheNextStart) {
  writeFile(legacy / "app-events.sqlite3", "outbox");
  // A crash after the cloud folder was gathered, before the new folder was there.
  writeFile(gathering() / "cloud/hub", "hub");
  EXPECT_EQ(resolve().data, own);
  EXPECT_TRUE(fs::exists(own / "cloud/hub"));
  EXPECT_TRUE(fs::exists(own / "app-events.sqlite3"));
  EXPECT_FALSE(fs::exists(gathering()));
}

TEST(UserDataEntries, OnlyTheStoresFilesAreTheUsers) {
  for (const char* name :
       {"cloud", "app-events.sqlite3", "app-events.sqlite3-wal", "app-events.sqlite3-shm",
        "app-events.sqlite3.damaged-20261215T101500Z"}) {
    EXPECT_TRUE(host::isUserDataEntry(name)) << name;
  }
  for (const char* name : {"web", "Samples", "icons", "cloudy", "app-events"}) {
    EXPECT_FALSE(host::isUserDataEntry(name)) << name;
  }
}

}  // namespace
}  // namespace quorel
