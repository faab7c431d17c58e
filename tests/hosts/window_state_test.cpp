// The window's size and maximised state kept between launches, and the
// single-instance name a launch runs under.

#include "host/desktop/window_state.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "build_info.h"
#include "host/desktop/instance_id.h"
#include "temp_dir.h"

namespace quorel::host {
namespace {

// Two contracts are checked here: a window state survives a save and a load only when the file
// makes complete sense, and the application id is a function of the resolved stores and the
// device. The state tests go through a real file in a temporary folder. The id tests never touch
// the process environment: a lookup built from a map is handed both to the path resolution and to
// the id, so each case fixes its own variables.
TEST(WindowStateFile, KeepsTheSizeAndTheMaximisedState) {
  testing::TempDir dir;
  const auto file = windowStateFile(dir / "state");
  EXPECT_FALSE(loadWindowState(file)) << "nothing kept yet";
  const WindowState left{900, 700, true};
  ASSERT_TRUE(saveWindowState(file, left)) << "the state folder is made when needed";
  EXPECT_EQ(loadWindowState(file), left);
}

TEST(WindowStateFile, AFileThatMakesNoSenseIsNotTaken) {
  testing::TempDir dir;
  const auto file = windowStateFile(dir.path());
  // Each text breaks one thing: no content, no group, keys left out, a width that is no number, a
  // width of 100 below the accepted range, a height of 99999 above it, a flag that is no boolean.
  for (const char* text : {"", "garbage", "[Window]\nwidth=900\n",
                           "[Window]\nwidth=ten\nheight=700\nmaximized=false\n",
                           "[Window]\nwidth=100\nheight=700\nmaximized=false\n",
                           "[Window]\nwidth=900\nheight=99999\nmaximized=false\n",
                           "[Window]\nwidth=900\nheight=700\nmaximized=perhaps\n"}) {
    // Opening the stream truncates the previous text, and the temporary closes at the end of the
    // statement, so the load below sees the whole new content.
    std::ofstream(file) << text;
    EXPECT_FALSE(loadWindowState(file)) << text;
  }
}

EnvironmentLookup environmentOf(std::map<std::string, std::string> values) {
  // The map is captured by value, so the lookup stays valid after this function returns.
  return [values](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

std::string idFor(const HostOptions& options, const EnvironmentLookup& env) {
  return applicationIdFor(options, env, resolvePaths(options.paths, env, "/usr/bin"));
}

TEST(InstanceId, OneNamePerUserAndStores) {
  const auto env = environmentOf({{"HOME", "/home/ann"}});
  EXPECT_EQ(idFor({}, env), kAppId) << "the user's own app";

  testing::TempDir dir;
  HostOptions own;
  own.paths.data = dir / "data";
  own.paths.config = dir / "config";
  const std::string a = idFor(own, env);
  EXPECT_NE(a, kAppId);
  // A search backwards from position 0 can match only there, so this asks whether the id starts
  // with the app's own id and a dot.
  EXPECT_EQ(a.rfind(std::string(kAppId) + ".", 0), 0u) << a;
  EXPECT_EQ(idFor(own, env), a) << "the same stores, the same window";

  // The same folders named from the folder they are in.
  HostOptions relative;
  relative.paths.data = "data";
  relative.paths.config = "config";
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const std::string fromInside = idFor(relative, env);
  // The working folder belongs to the whole process, so it is put back before anything can fail,
  // and before the temporary folder goes.
  std::filesystem::current_path(before);
  EXPECT_EQ(fromInside, a);

  HostOptions device = own;
  device.device = "B";
  EXPECT_NE(idFor(device, env), a) << "another device is another window";
  EXPECT_NE(idFor({}, environmentOf({{"HOME", "/home/ann"}, {"QUOREL_DATA_DIR", "/tmp/x"}})),
            kAppId);
  for (const HostOptions& options : {own, device}) {
    EXPECT_TRUE(g_application_id_is_valid(idFor(options, env).c_str())) << idFor(options, env);
  }
}

}  // namespace
}  // namespace quorel::host
