/*
 * Puts the LocalDefaults stores through one interface. The parameterised fixture gives the same
 * test body a memory store or an SQLite one, and a release() followed by open() stands for a
 * restart, so what is read afterwards must have been kept. The later tests look at the SQLite
 * file's name and journal mode, and at a retrying store that passes its kept values to a
 * late-opening one while another write comes in.
 */
#include "platform/store/local_defaults.h"

#include <gtest/gtest.h>

#include "platform/core/main_queue.h"
#include "platform/store/retrying_local_defaults.h"
#include "platform/store/sqlite.h"
#include "platform/store/sqlite_local_defaults.h"
#include "temp_dir.h"

namespace quorel {
namespace {

// Both implementations keep the same promises; the SQLite one also across a
// reopen.
class LocalDefaultsKinds : public ::testing::TestWithParam<bool> {
 protected:
  // In the memory case the returned pointer and the fixture's own hold the same object, so every
  // open() must be matched by release() before the pointer goes out of scope.
  std::unique_ptr<LocalDefaults> open() {
    if (!GetParam()) {
      if (!memory) memory = std::make_unique<MemoryLocalDefaults>();
      return std::unique_ptr<LocalDefaults>(memory.get());
    }
    return std::make_unique<SqliteLocalDefaults>(localDefaultsFile(dir.path(), "dev/../ice"));
  }
  // Letting go of the pointer first keeps the memory store alive for the next open(). The SQLite
  // store is destroyed here, so the next open() has to read the file.
  void release(std::unique_ptr<LocalDefaults>& d) {
    if (!GetParam()) (void)d.release();
    d.reset();
  }
  testing::TempDir dir;
  std::unique_ptr<MemoryLocalDefaults> memory;
};

TEST_P(LocalDefaultsKinds, TypedValuesRoundTrip) {
  auto d = open();
  // The length is given because the text holds a NUL: h is 1 byte, é 2, the NUL 1 and llo 3, which
  // makes 7.
  d->set("text", std::string("hé\0llo", 7));
  d->setBool("flag", true);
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
  // Checks that the optional is empty; a stored false would still count as a value.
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
  // Each dot becomes %2E and the slash %2F, so "../B" stays a single file name inside the folder.
  EXPECT_EQ(b.file().filename(), "defaults-%2E%2E%2FB.sqlite3");

  sqlite::Database check(a.file());
  sqlite::Statement mode(check, "PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.text(0), "wal");
}

// A store that tells the test when the first value is written into it.
class FirstWriteSeen final : public LocalDefaults {
 public:
  FirstWriteSeen(LocalDefaults& inner, std::function<void()> seen)
      : inner_(inner), seen_(std::move(seen)) {}
  std::optional<DefaultsValue> objectForKey(std::string_view key) const override {
    return inner_.objectForKey(key);
  }
  void set(std::string_view key, const DefaultsValue& value) override {
    inner_.set(key, value);
    // The callback is taken out of seen_ before it runs, so a write it causes in this same store
    // does not call it again.
    if (auto seen = std::exchange(seen_, nullptr)) seen();
  }
  void remove(std::string_view key) override { inner_.remove(key); }
  std::map<std::string, DefaultsValue> dictionaryRepresentation() const override {
    return inner_.dictionaryRepresentation();
  }

 private:
  LocalDefaults& inner_;
  std::function<void()> seen_;
};

// The values kept while the file would not open go in without holding up the
// calls; one that a call writes meanwhile goes in after them, not lost.
TEST(RetryingLocalDefaults, AWriteMadeWhileTheKeptValuesGoInIsKeptToo) {
  VirtualClock clock;
  ManualMainQueue queue(clock);
  MemoryLocalDefaults disk;
  bool busy = true;
  // Declared before it is built because the factory's callback refers to it. While busy is true
  // the factory throws, so the callback cannot run before the pointer is set.
  std::unique_ptr<RetryingLocalDefaults> defaults;
  defaults = std::make_unique<RetryingLocalDefaults>(
      [&]() -> std::unique_ptr<LocalDefaults> {
        if (busy) throw std::runtime_error("busy");
        return std::make_unique<FirstWriteSeen>(disk, [&] { defaults->setString("late", "2"); });
      },
      queue, StoreWatch{"local defaults", {}, {}, {}});
  defaults->setString("early", "1");
  EXPECT_FALSE(disk.stringForKey("early"));

  busy = false;
  queue.advance(1.0);
  EXPECT_EQ(disk.stringForKey("early"), "1");
  EXPECT_EQ(disk.stringForKey("late"), "2");
  EXPECT_TRUE(defaults->availability()->availability().open);
}

}  // namespace
}  // namespace quorel
