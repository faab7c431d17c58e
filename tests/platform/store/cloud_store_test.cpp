// The cloud store's limits and its merge rule, in one process and without a
// watcher: every exchange happens when the test asks for it.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <limits>

#include "platform/core/console.h"
#include "platform/core/notification_center.h"
#include "platform/store/folder_file.h"
#include "platform/store/sqlite.h"
#include "platform/store/sqlite_cloud_store.h"
#include "temp_dir.h"

namespace quorel {
namespace {

using nlohmann::json;

// Plays several machines inside one process: Devices opened on the same hub directory share its
// SQLite database, and a hand-written peer file in the folder stands for a machine elsewhere.
// Changes and refusals arrive through the notification center into posted, log texts into lines,
// and the tests compare both whole. The store is declared last because its constructor takes the
// other members. Change notices start with a device's first synchronize, so tests call it before
// the writes they want reported. Some tests prepare the hub with raw SQL, which needs a Device
// built first so that the tables exist.
struct Device {
  Device(const std::filesystem::path& hub, const std::string& id,
         std::optional<std::filesystem::path> folder = std::nullopt)
      : store({hub, id, std::move(folder), false}, notifications,
              [this](std::string_view line) { lines.push_back(std::string(line)); }) {
    notifications.addObserver(this, CloudStore::kDidChangeExternally, nullptr,
                              [this](const Notification& n) { posted.push_back(n.userInfo); });
  }
  NotificationCenter notifications;
  std::vector<json> posted;
  std::vector<std::string> lines;
  SqliteCloudStore store;
};

// The notice for a write that broke a limit: reason 2 and a list with that one key. The inner
// braces make nlohmann::json build an array, not a plain string.
json quota(const std::string& key) {
  return {{CloudStore::kChangeReasonKey, 2}, {CloudStore::kChangedKeysKey, {key}}};
}

// Fills a hub as if earlier writes had: one transaction, so that the test does
// not pay for a thousand durable commits.
void seedKeys(const std::filesystem::path& hub, std::size_t count) {
  // A second connection to the database that the store already has open. It goes around the
  // store's limits and merge rule, so the caller has to keep the count within bounds.
  sqlite::Database db(hub / "hub.sqlite3");
  sqlite::Transaction transaction(db);
  // Clock 1 makes the seeds older than the entries the tests bring in later, so a peer entry with
  // clock 7 can replace one.
  sqlite::Statement insert(db,
                           "INSERT INTO kv(key, value, clock, device) VALUES(?1, 'v', 1, 'seed')");
  for (std::size_t i = 0; i < count; ++i) {
    // SQLite takes new bindings only after a statement has been reset, so each round has to leave
    // it rewound for the next.
    sqlite::ResetOnExit rewind(insert);
    std::string key = "k";
    key += std::to_string(i);
    insert.bind(1, std::string_view(key)).run();
  }
  // SQLite rolls back a transaction that is not committed before its connection closes, and the
  // hub would stay empty.
  transaction.commit();
}

TEST(CloudStoreLimits, KeyCount) {
  testing::TempDir dir;
  Device d(dir / "hub", "A");
  // One below the limit, so the next new key fills the store exactly and the one after it is the
  // first too many.
  seedKeys(dir / "hub", CloudStore::kMaxKeys - 1);
  d.store.setString("last-one-fits", "v");
  d.store.synchronize();
  EXPECT_TRUE(d.posted.empty());
  EXPECT_EQ(d.store.dictionaryRepresentation().size(), CloudStore::kMaxKeys);

  d.store.setString("one-too-many", "v");
  // At the full count a replacement still goes through, as it adds no key.
  d.store.setString("k0", "replacing is fine");
  // Comes after the refused write and does not rescue it: "one-too-many" stays absent until it is
  // set again below, when the count returns to exactly kMaxKeys.
  d.store.remove("k1");
  d.store.synchronize();
  EXPECT_EQ(d.posted, std::vector<json>{quota("one-too-many")});
  EXPECT_FALSE(d.store.stringForKey("one-too-many"));
  EXPECT_EQ(d.store.stringForKey("k0"), "replacing is fine");

  // The deletion made room.
  d.store.setString("one-too-many", "v");
  EXPECT_EQ(d.store.stringForKey("one-too-many"), "v");
  EXPECT_EQ(d.store.dictionaryRepresentation().size(), CloudStore::kMaxKeys);
}

TEST(CloudStoreLimits, TotalSizeCountsKeysAndValuesInUtf8) {
  testing::TempDir dir;
  Device d(dir / "hub", "A");
  // "big" and its value fill the store to the byte; "é" is two bytes.
  d.store.setString("big", std::string(CloudStore::kMaxTotalBytes - 3 - 2, 'x') + "é");
  // An empty value still costs the one byte of its key, and no byte is left.
  d.store.setString("x", "");
  d.store.synchronize();
  EXPECT_EQ(d.posted, std::vector<json>{quota("x")});
  EXPECT_FALSE(d.store.stringForKey("x"));

  // Shrinking the large value frees the room at once, with no synchronize between the two writes.
  d.store.setString("big", "small now");
  d.store.setString("x", "");
  // An empty string is a value and must not read back as a missing key.
  EXPECT_EQ(d.store.stringForKey("x"), "");
}

TEST(CloudStoreLimits, KeyLengthInBytes) {
  testing::TempDir dir;
  Device d(dir / "hub", "A");
  const std::string sixtyFour(64, 'k');
  std::string thirtyThreeAccents;
  // The 33 accents are under 64 as characters but over it as bytes, so this key would slip through
  // if characters were counted.
  for (int i = 0; i < 33; ++i) thirtyThreeAccents += "é";  // 33 characters, 66 bytes
  d.store.setString(sixtyFour, "v");
  d.store.setString(sixtyFour + "k", "v");
  d.store.setString(thirtyThreeAccents, "v");
  d.store.synchronize();
  EXPECT_EQ(d.store.stringForKey(sixtyFour), "v");
  EXPECT_FALSE(d.store.stringForKey(sixtyFour + "k"));
  EXPECT_FALSE(d.store.stringForKey(thirtyThreeAccents));
  // Both refusals are logged in the order of the writes; the key of exactly 64 bytes leaves no
  // line.
  EXPECT_EQ(d.lines,
            (std::vector<std::string>{"cloud store: refused a key of 65 bytes (at most 64)",
                                      "cloud store: refused a key of 66 bytes (at most 64)"}));
  // Refused like every other write that breaks a limit.
  EXPECT_EQ(d.posted, (std::vector<json>{quota(sixtyFour + "k"), quota(thirtyThreeAccents)}));
}

TEST(CloudStoreLimits, ARefusedReplacementWithdrawsTheValueItWasToReplace) {
  testing::TempDir dir;
  Device a(dir / "hub", "A");
  Device b(dir / "hub", "B");
  // Without this first exchange the later poll would report nothing to B.
  b.store.synchronize();
  a.store.setString("song", "first draft");
  a.store.setString("other", "stays");
  // The value alone takes the whole allowance, so with the four bytes of its key it cannot fit,
  // even in place of the old draft.
  a.store.setString("song", std::string(CloudStore::kMaxTotalBytes, 'x'));
  a.store.synchronize();
  EXPECT_EQ(a.posted, std::vector<json>{quota("song")});
  EXPECT_FALSE(a.store.stringForKey("song"));
  EXPECT_EQ(a.store.stringForKey("other"), "stays");
  // The other devices hear that it changed, and find no stale value either.
  b.store.poll();
  ASSERT_EQ(b.posted.size(), 1u);
  // "song" changed more than once but is listed once, ahead of "other", which was written after
  // its first draft.
  EXPECT_EQ(b.posted[0][CloudStore::kChangedKeysKey], json({"song", "other"}));
  EXPECT_FALSE(b.store.stringForKey("song"));
}

TEST(CloudStore, NothingIsReportedBeforeTheFirstSynchronize) {
  testing::TempDir dir;
  Device a(dir / "hub", "A");
  Device b(dir / "hub", "B");
  a.store.setString("k", "1");
  // A poll before the first synchronize stays silent although "k" is already in the hub.
  b.store.poll();
  EXPECT_TRUE(b.posted.empty());
  b.store.synchronize();
  a.store.setString("k", "2");
  a.store.setString("j", "3");
  b.store.poll();
  // Reason 1 comes with the first synchronize and names what the hub already held; reason 0 marks
  // changes made by another device since then.
  EXPECT_EQ(b.posted,
            (std::vector<json>{
                {{CloudStore::kChangeReasonKey, 1}, {CloudStore::kChangedKeysKey, {"k"}}},
                {{CloudStore::kChangeReasonKey, 0}, {CloudStore::kChangedKeysKey, {"k", "j"}}}}));
  a.store.synchronize();
  // A device does not hear of its own writes.
  EXPECT_TRUE(a.posted.empty());
}

TEST(CloudStore, ADeviceAwayLongerThanTheLogRemembersHearsOfEveryKey) {
  testing::TempDir dir;
  auto settings = [&](const std::string& id) {
    CloudStoreSettings s{dir / "hub", id, std::nullopt, false};
    // Small enough for the 31 writes below to push B's place out of the log.
    s.keptChanges = 4;
    return s;
  };
  NotificationCenter quiet;
  auto noLog = [](std::string_view) {};
  {
    SqliteCloudStore b(settings("B"), quiet, noLog);
    b.synchronize();  // B has been here: it has a place in the log
  }
  SqliteCloudStore a(settings("A"), quiet, noLog);
  a.synchronize();
  // Just two keys take all 30 writes, so the log grows long while the store stays small.
  for (int i = 0; i < 30; ++i) a.setString(i % 2 ? "odd" : "even", std::to_string(i));
  a.remove("odd");
  a.synchronize();  // A reads the log, and prunes it

  Device b(dir / "hub", "B");
  b.store.synchronize();
  // B's place is gone from the log, so it cannot be told the single changes. It gets one notice
  // with reason 1 instead, naming both keys, even "odd", which has been deleted.
  ASSERT_EQ(b.posted.size(), 1u);
  EXPECT_EQ(b.posted[0][CloudStore::kChangeReasonKey], 1);
  EXPECT_EQ(b.posted[0][CloudStore::kChangedKeysKey], json::array({"even", "odd"}));

  sqlite::Database db(dir / "hub" / "hub.sqlite3");
  sqlite::Statement count(db, "SELECT COUNT(*) FROM changes");
  ASSERT_TRUE(count.step());
  // Pruning may leave a little more than keptChanges. With integer division 4 / 10 is 0, so the
  // bound here is 5 rows.
  EXPECT_LE(count.integer(0), 4 + 4 / 10 + 1);
}

// A folder file written by hand: what another machine's device would leave.
void writePeerFile(const std::filesystem::path& folder, const json& entries) {
  // An output stream does not create missing directories. If the folder is there already, this
  // does nothing.
  std::filesystem::create_directories(folder);
  // The stream is a temporary, closed at the end of the statement, so the next exchange finds the
  // file complete. Opening it truncates, so a second call replaces the peer's former entries.
  std::ofstream(folder / "M.quorel-cloud.json")
      << json{{"format", "quorel-cloud-1"}, {"device", "M"}, {"entries", entries}}.dump();
}

TEST(CloudStoreFolder, LastWriterWinsByClockThenDevice) {
  testing::TempDir dir;
  auto folder = dir / "folder";
  Device a(dir / "hub", "B", folder);
  a.store.synchronize();
  a.store.setString("older-here", "mine");
  a.store.setString("newer-here", "mine");
  a.store.setString("tie", "mine");
  a.store.setString("deleted-there", "mine");
  auto clockOf = [&](const std::string& key) {
    // Reads the clock from the file our device wrote, so it reflects the last synchronize and not
    // writes made since.
    std::ifstream in(a.store.folderFile());
    const json document = json::parse(in);
    for (const auto& e : document["entries"]) {
      if (e["key"] == key) return e["clock"].get<std::int64_t>();
    }
    // Spelled as int64_t because both returns of the lambda must deduce the same type.
    return std::int64_t{-1};
  };
  a.store.synchronize();  // writes our file
  // About a million ticks ahead: later than our writes, yet near enough for the store to accept. A
  // clock too far ahead is turned away, as a later test shows.
  const std::int64_t late = clockOf("tie") + (std::int64_t{1} << 20);
  // Our own writes carry device "B". "older-here" loses to the later clock, "newer-here" beats
  // clock 5, "tie" has equal clocks and goes to "Z", the null value deletes its key, and "new" has
  // no rival here.
  writePeerFile(
      folder, json::array({
                  {{"key", "older-here"}, {"value", "theirs"}, {"clock", late}, {"device", "M"}},
                  {{"key", "newer-here"}, {"value", "theirs"}, {"clock", 5}, {"device", "M"}},
                  // Same clock: the greater device id wins ("M" < "Z").
                  {{"key", "tie"}, {"value", "theirs"}, {"clock", clockOf("tie")}, {"device", "Z"}},
                  {{"key", "deleted-there"}, {"value", nullptr}, {"clock", late}, {"device", "M"}},
                  {{"key", "new"}, {"value", "theirs"}, {"clock", 7}, {"device", "M"}},
              }));
  a.store.synchronize();
  EXPECT_EQ(
      a.store.dictionaryRepresentation(),
      (std::map<std::string, std::string>{
          {"older-here", "theirs"}, {"newer-here", "mine"}, {"tie", "theirs"}, {"new", "theirs"}}));
  ASSERT_EQ(a.posted.size(), 1u);
  // Keys whose value changed, in the peer file's order. "newer-here" is left out because our value
  // stood.
  EXPECT_EQ(a.posted[0][CloudStore::kChangedKeysKey],
            json::array({"older-here", "tie", "deleted-there", "new"}));

  // Our own next write is later than anything seen, so it wins everywhere.
  a.store.setString("older-here", "mine again");
  a.store.synchronize();
  // Merging a later clock has to move ours past it, or this write would lose to the entry it
  // replaces.
  EXPECT_GT(clockOf("older-here"), late);
}

// The clock a key holds in the hub, and whether SQLite still keeps it as an
// integer (an overflow turns it into a real).
std::pair<std::int64_t, std::string> hubClockOf(const std::filesystem::path& hub,
                                                const std::string& key) {
  sqlite::Database db(hub / "hub.sqlite3");
  sqlite::Statement clock(db, "SELECT clock, typeof(clock) FROM kv WHERE key = ?1");
  clock.bind(1, std::string_view(key));
  // The text "missing" cannot be mistaken for a SQLite type name, so an absent key fails the type
  // check too.
  if (!clock.step()) return {-1, "missing"};
  return {clock.integer(0), clock.text(1)};
}

TEST(CloudStoreFolder, AClockFromTheFarFutureIsRefusedSoLaterWritesStillWin) {
  testing::TempDir dir;
  auto folder = dir / "folder";
  Device b(dir / "hub", "B", folder);
  b.store.synchronize();
  constexpr std::int64_t kFarFuture = std::numeric_limits<std::int64_t>::max();
  writePeerFile(folder,
                json::array({
                    {{"key", "k"}, {"value", "poison"}, {"clock", kFarFuture}, {"device", "M"}},
                    {{"key", "fine"}, {"value", "theirs"}, {"clock", 5}, {"device", "M"}},
                }));
  b.store.synchronize();
  // The refusal is per entry: "fine", from the same file, is still merged.
  EXPECT_FALSE(b.store.stringForKey("k"));
  EXPECT_EQ(b.store.stringForKey("fine"), "theirs");
  EXPECT_EQ(b.lines, std::vector<std::string>{"cloud store: M.quorel-cloud.json: passed over 1 "
                                              "entry dated ahead of this machine's clock"});

  // Our own writes keep clocks of the present, so a write made after ours on
  // another machine (one tick later, by a device that loses ties) wins.
  b.store.setString("x", "ours");
  auto [ours, kind] = hubClockOf(dir / "hub", "x");
  EXPECT_EQ(kind, "integer");
  // Had the refused clock been merged into the hub, this write would have been stamped near the
  // top of the range.
  EXPECT_LT(ours, kFarFuture / 2);
  // "A" sorts before our "B", so an equal clock would lose. The win must come from the one extra
  // tick.
  writePeerFile(
      folder,
      json::array({{{"key", "x"}, {"value", "later"}, {"clock", ours + 1}, {"device", "A"}}}));
  b.store.synchronize();
  EXPECT_EQ(b.store.stringForKey("x"), "later");
}

TEST(CloudStore, AHubClockAtTheEndOfItsRangeDoesNotOverflow) {
  testing::TempDir dir;
  Device a(dir / "hub", "A");
  {
    // As a hub that merged such a clock before it was refused may hold it.
    sqlite::Database db(dir / "hub" / "hub.sqlite3");
    // The largest 64-bit integer. Adding 1 to it in SQLite gives a real, which typeof would show.
    db.exec("UPDATE hub SET clock = 9223372036854775807");
  }
  a.store.setString("x", "1");
  a.store.setString("y", "2");
  // Two writes are needed: the first shows that the clock came back into range, the second that it
  // still counts upwards from there.
  auto [x, xKind] = hubClockOf(dir / "hub", "x");
  auto [y, yKind] = hubClockOf(dir / "hub", "y");
  EXPECT_EQ(xKind, "integer");
  EXPECT_EQ(yKind, "integer");
  EXPECT_LT(x, y);  // still strictly growing
  EXPECT_LT(y, std::numeric_limits<std::int64_t>::max() / 2);
}

TEST(CloudStoreFolder, AMergeStopsAtTheStoresLimits) {
  testing::TempDir dir;
  auto folder = dir / "folder";
  Device b(dir / "hub", "B", folder);
  seedKeys(dir / "hub", CloudStore::kMaxKeys - 1);
  b.store.synchronize();
  // Order matters: "fits" takes the last free place, "one-too-many" finds none, and "k0" behind it
  // must still be merged. Replacing needs no place, and its clock 7 beats the seed's 1.
  writePeerFile(folder,
                json::array({
                    {{"key", "fits"}, {"value", "v"}, {"clock", 5}, {"device", "M"}},
                    {{"key", "one-too-many"}, {"value", "v"}, {"clock", 6}, {"device", "M"}},
                    {{"key", "k0"}, {"value", "replaced"}, {"clock", 7}, {"device", "M"}},
                }));
  b.store.synchronize();
  EXPECT_EQ(b.store.stringForKey("fits"), "v");
  EXPECT_FALSE(b.store.stringForKey("one-too-many"));
  EXPECT_EQ(b.store.stringForKey("k0"), "replaced");
  EXPECT_EQ(b.store.dictionaryRepresentation().size(), CloudStore::kMaxKeys);
  EXPECT_EQ(b.lines, std::vector<std::string>{"cloud store: M.quorel-cloud.json: passed over 1 "
                                              "entry beyond the store's limits"});
}

TEST(CloudStoreFolder, OurFileKeepsTheMostRecentDeletionsThatAPeerReads) {
  testing::TempDir dir;
  auto folder = dir / "folder";
  Device a(dir / "hub", "A", folder);
  {
    sqlite::Database db(dir / "hub" / "hub.sqlite3");
    sqlite::Transaction transaction(db);
    sqlite::Statement insert(db,
                             "INSERT INTO kv(key, value, clock, device) VALUES(?1, NULL, ?2, 'A')");
    // Clocks run from 1 to kMaxTombstones + 10, so age follows the index and the ten surplus
    // deletions are those with clocks 1 to 10.
    for (std::size_t i = 0; i < folder_file::kMaxTombstones + 10; ++i) {
      sqlite::ResetOnExit rewind(insert);
      std::string key = "gone";
      key += std::to_string(i);
      insert.bind(1, std::string_view(key)).bind(2, static_cast<std::int64_t>(i + 1)).run();
    }
    transaction.commit();
  }
  a.store.setString("live", "v");
  a.store.synchronize();
  std::ifstream in(a.store.folderFile());
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto contents = folder_file::parse(bytes);
  ASSERT_TRUE(contents.ok) << contents.error;
  // The limit applies to deletions alone; the one extra entry is "live".
  EXPECT_EQ(contents.entries.size(), folder_file::kMaxTombstones + 1);
  std::int64_t oldestKept = std::numeric_limits<std::int64_t>::max();
  for (const auto& e : contents.entries) {
    // An entry without a value is a deletion.
    if (!e.value) oldestKept = std::min(oldestKept, e.clock);
  }
  EXPECT_EQ(oldestKept, 11);  // the ten oldest deletions are left out
}

// Holds the watcher inside its round (in the log callback, which a round calls
// with the exchange under way) until the test lets it go.
struct HeldExchange {
  // Set on the watcher's thread to tell the test that a round is under way. A promise can be set
  // once; a second set_value would throw.
  std::promise<void> entered;
  std::promise<void> release;
  // Initialized from release, so it has to be declared after it.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> held{false};
  std::atomic<bool> timedOut{false};
  void log(std::string_view line) {
    // Other log lines pass straight through. The exchange on held lets the first matching line
    // block and sends later ones back, as a later round may log the same file again.
    if (line.find("skipped M.quorel-cloud.json") == std::string_view::npos || held.exchange(true)) {
      return;
    }
    entered.set_value();
    // Bounded, so that a store that waits for the exchange fails the test
    // instead of hanging it.
    if (released.wait_for(std::chrono::seconds(10)) != std::future_status::ready) timedOut = true;
  }
};

TEST(CloudStoreFolder, CallsNeverWaitForTheExchange) {
  testing::TempDir dir;
  auto folder = dir / "folder";
  std::filesystem::create_directories(folder);
  // Declared before the store, like the notification center, so that both outlive the watcher
  // thread that calls into them.
  HeldExchange exchange;
  NotificationCenter notifications;
  CloudStoreSettings settings{dir / "hub", "B", folder, true};
  // Polls every 50 ms, so the round comes soon even where no file event reaches the watcher.
  settings.fallbackPollSeconds = 0.05;
  SqliteCloudStore store(settings, notifications,
                         [&exchange](std::string_view line) { exchange.log(line); });
  // Not valid JSON, so the round logs that it skipped the file, and that line is what HeldExchange
  // waits for.
  std::ofstream(folder / "M.quorel-cloud.json") << "a peer file cut short";
  // Proves that the watcher is held before the calls are made. Without it they could finish ahead
  // of the round and the test would pass without showing anything.
  ASSERT_EQ(exchange.entered.get_future().wait_for(std::chrono::seconds(30)),
            std::future_status::ready);

  // While the watcher is inside its round:
  EXPECT_TRUE(store.synchronize());
  store.setString("k", "v");
  EXPECT_EQ(store.stringForKey("k"), "v");
  exchange.release.set_value();
  // If one of the calls above had waited for the round, the watcher would have given up after its
  // 10 seconds and set this flag.
  EXPECT_FALSE(exchange.timedOut);
}

}  // namespace
}  // namespace quorel
