// A store whose file is damaged at start: kept aside, replaced by a fresh
// durable one, and the user told once, in the log and through the page.

#include <gtest/gtest.h>

#include <fstream>

#include "file_contents.h"
#include "host/common/service_installers.h"
#include "platform/store/device_id.h"
#include "platform/store/sqlite_local_defaults.h"
#include "test_app.h"

namespace quorel {
namespace {

using bridge::Json;
using testing::contentsOf;

const std::string kGarbage = "this was a database once, until a disk sector went bad";

std::vector<std::filesystem::path> filesStartingWith(const std::filesystem::path& dir,
                                                     const std::string& prefix) {
  std::vector<std::filesystem::path> found;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    if (item.path().filename().string().rfind(prefix, 0) == 0) found.push_back(item.path());
  }
  return found;
}

TEST(DamagedStore, IsKeptAsideAndAFreshDurableStoreTakesItsPlace) {
  std::filesystem::path defaultsFile;
  CapturedLines startLog;  // the stores are opened before the app's log has a reader
  auto damageThenInstall = [&](host::ServiceContext& c) {
    c.console.addSink(startLog.sink());
    // The device id the installer will use, then its local defaults spoiled.
    const auto id = storedDeviceId(c.paths.config, [](std::string_view) {});
    defaultsFile = localDefaultsFile(c.paths.config, id);
    std::ofstream(defaultsFile, std::ios::binary) << kGarbage;
    std::filesystem::create_directories(c.paths.data / "cloud");
    std::ofstream(c.paths.data / "cloud" / "hub.sqlite3", std::ios::binary) << kGarbage;
    host::installStoreServices(c);
  };
  testing::TestApp t(std::vector<host::ServiceInstaller>{damageThenInstall});

  // Each damaged file is there under a name that says so, bytes unchanged.
  const std::string name = defaultsFile.filename().string();
  auto kept = filesStartingWith(defaultsFile.parent_path(), name + ".damaged-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(contentsOf(kept[0]), kGarbage);
  auto keptHub = filesStartingWith(t.dir / "data" / "cloud", "hub.sqlite3.damaged-");
  ASSERT_EQ(keptHub.size(), 1u);
  EXPECT_EQ(contentsOf(keptHub[0]), kGarbage);

  // The log says it once for each store, naming what was kept.
  EXPECT_EQ(startLog.count("local defaults: " + name + " was damaged (" +
                           "PRAGMA journal_mode=WAL: file is not a database" + "): kept as " +
                           kept[0].filename().string() + ", started afresh"),
            1u);
  std::size_t lines = 0;
  for (const auto& line : startLog.lines()) lines += line.find("was damaged") != std::string::npos;
  EXPECT_EQ(lines, 2u);

  // The page hears of both through the runtime.
  Json notices = t.root.pageChannel().describe()["notices"];
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_NE(notices[0].get<std::string>().find(kept[0].string()), std::string::npos);
  EXPECT_NE(notices[1].get<std::string>().find(keptHub[0].string()), std::string::npos);

  // The fresh stores are on disk: what is written now is there at the next start.
  auto set = t.call("QuorelDataSync", "set", {{"key", "k"}, {"value", "v"}});
  ASSERT_TRUE(set.answered());
  EXPECT_EQ(SqliteLocalDefaults(defaultsFile).stringForKey("k"), "v");
  EXPECT_EQ(t.call("QuorelDataSync", "get", {{"key", "k"}}).result()["value"], "v");
  for (const auto& line : startLog.lines()) EXPECT_EQ(line.find("memory only"), std::string::npos);
}

}  // namespace
}  // namespace quorel
