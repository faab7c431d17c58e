/*
 * Checks how the app's folders are resolved from flags, environment variables and the home
 * directory, and which names count as plain file names. The environment is a map handed in as a
 * lookup function, so the results do not depend on the machine running the tests.
 */
#include "platform/core/paths.h"

#include <gtest/gtest.h>

#include <map>

#include "build_info.h"

namespace quorel {
namespace {

EnvironmentLookup fakeEnvironment(std::map<std::string, std::string> values) {
  // The map is captured by value because the lookup outlives this function's argument. A missing
  // name gives nullopt, which is distinct from a variable set to empty text.
  return [values](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Paths, XdgDirectoriesUnderHome) {
  auto paths = resolvePaths({}, fakeEnvironment({{"HOME", "/home/ann"}}), "/opt/quorel/bin");
  EXPECT_EQ(paths.caches, "/home/ann/.cache/quorel");
  EXPECT_EQ(paths.data, std::string("/home/ann/.local/share/") + kAppId);
  EXPECT_EQ(paths.state, "/home/ann/.local/state/quorel");
  EXPECT_EQ(paths.config, "/home/ann/.config/quorel");
  EXPECT_EQ(paths.bundle, "/opt/quorel/bin/bundle");
  EXPECT_EQ(paths.instruments(), "/opt/quorel/bin/bundle/Samples");
}

TEST(Paths, XdgVariablesThenOwnVariablesThenFlagsWin) {
  auto env = fakeEnvironment({{"HOME", "/home/ann"},
                              {"XDG_CACHE_HOME", "/x/cache"},
                              {"XDG_DATA_HOME", "relative/ignored"},
                              {"QUOREL_DATA_DIR", "/q/data"},
                              {"QUOREL_CONFIG_DIR", "/q/config"}});
  PathOverrides flags;
  flags.config = "/flag/config";
  flags.bundle = "/flag/bundle";
  auto paths = resolvePaths(flags, env, "/opt/quorel/bin");
  // An XDG value is a base that gets the app's folder appended, while the app's own variables and
  // the flags are taken as the whole path.
  EXPECT_EQ(paths.caches, "/x/cache/quorel");
  EXPECT_EQ(paths.data, "/q/data");
  // The flag beats QUOREL_CONFIG_DIR, which is set to /q/config above.
  EXPECT_EQ(paths.config, "/flag/config");
  EXPECT_EQ(paths.bundle, "/flag/bundle");

  // The XDG base directory rules ignore a relative value.
  auto noOwn = resolvePaths({}, fakeEnvironment({{"HOME", "/h"}, {"XDG_DATA_HOME", "rel"}}), "/b");
  EXPECT_EQ(noOwn.data, std::string("/h/.local/share/") + kAppId);
}

TEST(Paths, PlainFileNames) {
  struct Case {
    const char* name;
    bool plain;
  };
  // The explicit length keeps all three characters. Built from the literal alone the string would
  // stop at the NUL and become the plain name "a", which is why this case is outside the table.
  const std::string withNul("a\0b", 3);
  for (const auto& c : std::initializer_list<Case>{{"song.mid", true},
                                                   {"Chord Chart (2).pdf", true},
                                                   {".hidden", true},
                                                   {"", false},
                                                   {".", false},
                                                   {"..", false},
                                                   {"../song.mid", false},
                                                   {"a/b.mid", false},
                                                   {"/etc/passwd", false},
                                                   {"a\\b", false},
                                                   {"song..mid", false}}) {
    EXPECT_EQ(isPlainFileName(c.name), c.plain) << c.name;
  }
  EXPECT_FALSE(isPlainFileName(withNul));
}

}  // namespace
}  // namespace quorel
