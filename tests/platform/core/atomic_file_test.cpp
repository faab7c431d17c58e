/*
 * Checks that a file is written whole or not at all. The tests write into a fresh directory, then
 * compare both the bytes of the target and the names in the directory, so a leftover working file
 * would show. A result names the step that failed, and Placement::KeepFirst turns an existing
 * target into a refusal instead of a replacement.
 */
#include "platform/core/atomic_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "file_contents.h"
#include "temp_dir.h"

namespace quorel {
namespace {

using testing::contentsOf;

std::set<std::string> namesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    names.insert(item.path().filename().string());
  }
  return names;
}

TEST(AtomicFile, ReplaceWritesTheBytesWholeAndLeavesNothingElse) {
  testing::TempDir dir;
  const auto target = dir / "file";
  // Each content replaces the one before it. The empty one shows that old bytes go, the length 8
  // keeps the NUL in the middle, and the last is 196615 bytes long.
  for (const std::string& bytes : {std::string("first\n"), std::string(),
                                   std::string("with\0nul", 8), std::string(3 * 65536 + 7, 'x')}) {
    auto result = writeFileAtomically(target, bytes);
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_EQ(contentsOf(target), bytes);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"file"});
  }
}

TEST(AtomicFile, KeepFirstNeverReplacesWhatIsThere) {
  testing::TempDir dir;
  const auto target = dir / "id";
  ASSERT_TRUE(writeFileAtomically(target, "first\n", Placement::KeepFirst).ok());
  auto second = writeFileAtomically(target, "second\n", Placement::KeepFirst);
  EXPECT_FALSE(second.ok());
  EXPECT_TRUE(second.alreadyThere());
  // The message is the failed step and the system's text; here the link step refuses a name that
  // is taken.
  EXPECT_EQ(second.message(), "link: " + std::make_error_code(std::errc::file_exists).message());
  EXPECT_EQ(contentsOf(target), "first\n");
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"id"});
}

TEST(AtomicFile, AFailedStepIsReportedAndLeavesTheTargetAsItWas) {
  testing::TempDir dir;
  auto missing = writeFileAtomically(dir / "no-such-dir" / "file", "x");
  EXPECT_EQ(missing.error, std::errc::no_such_file_or_directory);
  EXPECT_STREQ(missing.step, "open");

  // A directory in the way cannot be renamed over.
  std::filesystem::create_directories(dir / "busy" / "inside");
  auto blocked = writeFileAtomically(dir / "busy", "x");
  EXPECT_FALSE(blocked.ok());
  EXPECT_FALSE(blocked.alreadyThere());
  EXPECT_STREQ(blocked.step, "rename");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "busy" / "inside"));
  // After the failed rename the new bytes are not left behind under another name.
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"busy"});
}

}  // namespace
}  // namespace quorel
