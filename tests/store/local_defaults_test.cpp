/*
 * Runs one round-trip test over both LocalDefaults implementations and one on the SQLite files
 * themselves. The parameter false picks the memory kind, true the SQLite one. The round trip
 * writes, lets go through release(), then opens again: SQLite reads its file anew, while the
 * memory object lives on in the fixture.
 */
#include "platform/store/local_defaults.h"

#include <gtest/gtest.h>

#include "platform/store/sqlite.h"
#include "platform/store/sqlite_local_defaults.h"
#include "temp_dir.h"

namespace quorel {
namespace {

// Both implementations keep the same promises; the SQLite one also across a
// reopen.
class LocalDefaultsKinds : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<LocalDefaults> open() {
    if (!GetParam()) {
      if (!memory) memory = std::make_unique<MemoryLocalDefaults>();
      // Only borrowed: the fixture's memory still owns the object, so the handle has to go back
      // through release(), or it would be deleted twice.
      return std::unique_ptr<LocalDefaults>(memory.get());
    }
    return std::make_unique<SqliteLocalDefaults>(localDefaultsFile(dir.path(), "dev/../ice"));
  }
  void release(std::unique_ptr<LocalDefaults>& d) {
    if (!GetParam()) (void)d.release();
    d.reset();
  }
  testing::TempDir dir;
  std::unique_ptr<MemoryLocalDefaults> memory;
};

TEST_P(LocalDefaultsKinds, TypedValuesRoundTrip) {
  auto d = open();
  // The length is given because the text holds a NUL: h, two bytes of é, the NUL, then llo make 7.
  d->set("text", std::string("hé\0llo", 7));
  d->setBool("flag", true);
  // -2^40 does not fit in 32 bits.
  d->set("count", std::int64_t{-1} << 40);
  d->set("ratio", 0.25);
  d->setString("yes", "YES");
  release(d);

  d = open();
  EXPECT_EQ(d->stringForKey("text"), std::string("hé\0llo", 7));
  EXPECT_EQ(d->objectForKey("flag"), DefaultsValue(true));
  EXPECT_EQ(d->objectForKey("count"), DefaultsValue(std::int64_t{-1} << 40));
  EXPECT_EQ(d->objectForKey("ratio"), DefaultsValue(0.25));
  EXPECT_FALSE(d->stringForKey("flag"));  // not text
  EXPECT_TRUE(d->boolForKey("flag"));
  EXPECT_TRUE(d->boolForKey("yes"));
  EXPECT_TRUE(d->boolForKey("count"));
  EXPECT_FALSE(d->boolForKey("missing"));
  EXPECT_FALSE(d->boolForKey("text"));
  EXPECT_EQ(d->dictionaryRepresentation().size(), 5u);

  d->remove("flag");
  d->remove("never there");
  EXPECT_TRUE(d->synchronize());
  EXPECT_FALSE(d->objectForKey("flag"));
  EXPECT_FALSE(d->boolForKey("flag"));
  release(d);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LocalDefaultsKinds, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "Sqlite" : "Memory"; });

TEST(SqliteLocalDefaults, OneFilePerDeviceInsideTheDirectoryInWalMode) {
  testing::TempDir dir;
  SqliteLocalDefaults a(localDefaultsFile(dir.path(), "A"));
  SqliteLocalDefaults b(localDefaultsFile(dir.path(), "../B"));
  a.setString("k", "a");
  EXPECT_FALSE(b.stringForKey("k"));
  EXPECT_EQ(b.file().parent_path(), dir.path());
  // The dots and the slash are escaped, so "../B" names a file in dir and not in its parent.
  EXPECT_EQ(b.file().filename(), "defaults-%2E%2E%2FB.sqlite3");

  // WAL mode is stored in the database file, so a second connection sees it.
  sqlite::Database check(a.file());
  sqlite::Statement mode(check, "PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.text(0), "wal");
}

}  // namespace
}  // namespace quorel
