// Instances of the cloud store as devices in processes of their own: on one
// machine through one hub, and across "machines" (two hubs) through one sync
// folder.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include "peer_process.h"
#include "platform/core/notification_center.h"
#include "platform/store/sqlite.h"
#include "platform/store/sqlite_cloud_store.h"
#include "platform/store/sqlite_local_defaults.h"
#include "temp_dir.h"

namespace quorel {
namespace {

using nlohmann::json;
using testing::PeerProcess;

// Returns once the child has printed its "start" answer, so commands sent afterwards meet a
// running store. If the answer does not come, the test is marked failed but the peer is still
// returned.
std::unique_ptr<PeerProcess> startPeer(const std::filesystem::path& hub, const std::string& device,
                                       std::vector<std::string> extra = {}) {
  std::vector<std::string> argv{QUOREL_STORE_PEER, "--hub", hub.string(), "--device", device};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto peer = std::make_unique<PeerProcess>(argv);
  EXPECT_FALSE(peer->waitFor([](const json& j) { return j.value("ok", "") == "start"; }).is_null());
  return peer;
}

// The key is captured by copy, so the predicate may outlive the argument. It matches a
// notification that lists the key among others, which is why tests that need an exact batch
// compare the whole array as well.
auto notificationWith(const std::string& key) {
  return [key](const json& line) {
    if (!line.contains("notification")) return false;
    for (const auto& k : line["notification"]["keys"]) {
      if (k == key) return true;
    }
    return false;
  };
}

json dumpOf(PeerProcess& peer) {
  // Counted before sending, so that an answer to an earlier dump is not taken for this one. If
  // none comes, indexing the null result gives null, and the caller's comparison fails.
  std::size_t from = peer.lineCount();
  peer.send("dump");
  return peer.waitFor([](const json& j) { return j.contains("dump"); }, from)["dump"];
}

TEST(CloudStoreDevices, AChangeReachesTheOthersOnceAndNeverTheWriter) {
  testing::TempDir dir;
  auto a = startPeer(dir / "hub", "A");
  auto b = startPeer(dir / "hub", "B");
  auto c = startPeer(dir / "hub", "C");
  for (auto* peer : {a.get(), b.get(), c.get()}) ASSERT_TRUE(peer->command("sync"));

  ASSERT_TRUE(a->command("set song-1 hello"));
  for (auto* peer : {b.get(), c.get()}) {
    json line = peer->waitFor(notificationWith("song-1"));
    ASSERT_FALSE(line.is_null());
    EXPECT_EQ(line["notification"]["keys"], json::array({"song-1"}));
    EXPECT_EQ(line["notification"]["reason"], CloudStore::kServerChange);
  }
  // B's answer reaching A shows that A has been listening all along; by then a
  // notification of A's own write would have come first.
  ASSERT_TRUE(b->command("set song-2 reply"));
  ASSERT_FALSE(a->waitFor(notificationWith("song-2")).is_null());
  EXPECT_TRUE(c->waitFor(notificationWith("song-2")).contains("notification"));
  for (const auto& n : a->notifications()) EXPECT_EQ(n["keys"], json::array({"song-2"})) << n;
  for (auto* peer : {b.get(), c.get()}) {
    // waitFor() is content with the first match, so a change delivered twice only shows by
    // counting.
    int seen = 0;
    for (const auto& n : peer->notifications())
      seen += n["keys"].dump().find("song-1") != std::string::npos;
    EXPECT_EQ(seen, 1);
  }
}

TEST(CloudStoreDevices, AnInstanceStartedLaterCatchesUpAsTheInitialSync) {
  testing::TempDir dir;
  {
    // Both peers live in this block; leaving it ends them, so the second C starts with no other
    // device running.
    auto a = startPeer(dir / "hub", "A");
    ASSERT_TRUE(a->command("set early one"));
    auto c = startPeer(dir / "hub", "C");
    ASSERT_TRUE(c->command("sync"));
    ASSERT_FALSE(c->waitFor(notificationWith("early")).is_null());
    ASSERT_TRUE(c->command("quit"));
    // While C is away.
    ASSERT_TRUE(a->command("set meanwhile two"));
    ASSERT_TRUE(a->command("remove early"));
  }
  // The same device name on the same hub, so this is C coming back and not a new device.
  auto c = startPeer(dir / "hub", "C");
  ASSERT_TRUE(c->command("sync"));
  json line = c->waitFor(notificationWith("meanwhile"));
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(line["notification"]["reason"], CloudStore::kInitialSyncChange);
  // Only what changed while C was away is listed, in the order it was written. The removed key is
  // named too, although the dump below no longer holds it.
  EXPECT_EQ(line["notification"]["keys"], json::array({"meanwhile", "early"}));
  EXPECT_EQ(dumpOf(*c), json({{"meanwhile", "two"}}));
}

TEST(CloudStoreDevices, ConcurrentWritersConvergeEverywhere) {
  testing::TempDir dir;
  auto a = startPeer(dir / "hub", "A");
  auto b = startPeer(dir / "hub", "B");
  auto c = startPeer(dir / "hub", "C");
  // Sent without waiting, since command() would let A finish before B begins and the writers would
  // not overlap.
  a->send("burst 300 5");
  b->send("burst 300 5");
  ASSERT_FALSE(a->waitFor([](const json& j) { return j.value("ok", "") == "burst"; }).is_null());
  // waitFor() searches from the first line, so B's answer is found even if it came while the test
  // was still waiting for A.
  ASSERT_FALSE(b->waitFor([](const json& j) { return j.value("ok", "") == "burst"; }).is_null());
  // The device that wrote nothing gives the reference state. The bursts share 5 keys, so two
  // writers still leave 5 entries, and both must agree with C on each value.
  json expected = dumpOf(*c);
  EXPECT_EQ(expected.size(), 5u);
  EXPECT_EQ(dumpOf(*a), expected);
  EXPECT_EQ(dumpOf(*b), expected);
}

// Two hubs stand for two machines; the one folder stands for what the file-sync
// engine keeps in step between them.
TEST(CloudStoreDevices, TwoMachinesJoinedBySyncFolderConverge) {
  testing::TempDir dir;
  const std::vector<std::string> folder{"--folder", (dir / "folder").string()};
  auto a = startPeer(dir / "machine1", "A", folder);
  auto b = startPeer(dir / "machine2", "B", folder);
  auto a2 = startPeer(dir / "machine1", "A2");  // on machine 1, without the folder
  for (auto* peer : {a.get(), b.get(), a2.get()}) ASSERT_TRUE(peer->command("sync"));

  ASSERT_TRUE(a->command("set from-1 x"));
  json seen = b->waitFor(notificationWith("from-1"));
  ASSERT_FALSE(seen.is_null());
  EXPECT_EQ(seen["notification"]["reason"], CloudStore::kServerChange);

  ASSERT_TRUE(b->command("set from-2 y"));
  ASSERT_FALSE(a->waitFor(notificationWith("from-2")).is_null());
  // A2 was started without the folder, so B's change can only reach it through the hub it shares
  // with A.
  ASSERT_FALSE(a2->waitFor(notificationWith("from-2")).is_null());

  a->send("burst 200 4");
  b->send("burst 200 4");
  a2->send("burst 100 4");
  for (auto* peer : {a.get(), b.get(), a2.get()}) {
    ASSERT_FALSE(
        peer->waitFor([](const json& j) { return j.value("ok", "") == "burst"; }).is_null());
  }
  // Removed on the other machine than the one that wrote it, so a removal has to cross the folder
  // as well as values.
  ASSERT_TRUE(b->command("remove from-1"));

  // Bounded wait for the exchange to settle: every device shows the same state.
  json first, second, third;
  // Agreement alone is not enough to stop: all three could still show the same state from before
  // the removal arrived, hence the check for from-1. When time runs out the loop just ends, and
  // the expectations below report the states last seen.
  for (auto deadline = PeerProcess::Clock::now() + PeerProcess::kDeadline;
       PeerProcess::Clock::now() < deadline;) {
    for (auto* peer : {a.get(), b.get(), a2.get()}) ASSERT_TRUE(peer->command("sync"));
    first = dumpOf(*a);
    second = dumpOf(*b);
    third = dumpOf(*a2);
    if (first == second && second == third && !first.contains("from-1")) break;
  }
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, third);
  EXPECT_FALSE(first.contains("from-1"));
  EXPECT_EQ(first["from-2"], "y");
  EXPECT_EQ(first.size(), 5u);  // from-2 and k0..k3
}

TEST(CloudStoreDevices, ConflictCopiesAndTemporaryFilesInTheFolderAreIgnored) {
  testing::TempDir dir;
  auto folder = dir / "folder";
  std::filesystem::create_directories(folder);
  // A well-formed entry, so a file that was wrongly read would show up in the dump under the key
  // "stray".
  const char* stray =
      R"({"format":"quorel-cloud-1","device":"X","entries":[{"key":"stray","value":"v",)"
      R"("clock":1,"device":"X"}]})";
  for (const char* name :
       {"X.quorel-cloud.sync-conflict-20260101-101010-ABCDEFG.json",
        "X.sync-conflict-20260101-101010-ABCDEFG.quorel-cloud.json", ".X.quorel-cloud.json.tmp",
        "~syncthing~X.quorel-cloud.json.tmp", ".syncthing.X.quorel-cloud.json.tmp"}) {
    // The temporary stream closes at the end of the statement, so each file is complete before the
    // peer starts.
    std::ofstream(folder / name) << stray;
  }
  // This one has the ordinary ending but cannot be parsed; the device must still start and answer
  // sync.
  std::ofstream(folder / "broken.quorel-cloud.json") << "{ not json";
  auto a = startPeer(dir / "hub", "A", {"--folder", folder.string()});
  ASSERT_TRUE(a->command("sync"));
  EXPECT_EQ(dumpOf(*a), json::object());
  EXPECT_FALSE(a->waitFor([](const json& j) { return j.contains("log"); }).is_null());
}

// The app itself: two `quorel script --realtime` instances started as two
// devices hear of each other's changes as listener events, never of their own.
TEST(CloudStoreDevices, TwoAppInstancesSeeEachOthersChangesAsEvents) {
  testing::TempDir dir;
  // Writes a two-line script and returns its path: listen from 0, then set one key at the given
  // time. For "A", "song-a" and 1.0 the second line sets song-a to "from A" at 1.
  auto script = [&](const std::string& name, const std::string& key, double at) {
    auto file = dir / (name + ".jsonl");
    std::ofstream(file)
        << R"({"at": 0, "plugin": "QuorelDataSync", "method": "addCloudChangesObserver"})"
        << "\n"
        << R"({"at": )" << at << R"(, "plugin": "QuorelDataSync", "method": "set", "options": )"
        << R"({"key": ")" << key << R"(", "value": "from )" << name << R"("}})"
        << "\n";
    return file.string();
  };
  // Both instances share the data folder and differ only in device name and script. The sets at
  // 1.0 and 1.5 come well before the end at 4, which leaves each one time to hear the other.
  auto start = [&](const std::string& device, const std::string& file) {
    return std::make_unique<PeerProcess>(std::vector<std::string>{
        QUOREL_TOOL, "script", "--realtime", "--until", "4", "--device", device, "--data-dir",
        (dir / "data").string(), "--config-dir", (dir / "config").string(), "--cache-dir",
        (dir / "caches").string(), file});
  };
  auto a = start("A", script("A", "song-a", 1.0));
  auto b = start("B", script("B", "song-b", 1.5));
  // The lines are looked at only after both outputs have closed, because the absence of an
  // instance's own key means little while events may still come.
  a->waitForExit();
  b->waitForExit();

  // Gathers keys into a set, so it does not matter how the changes were grouped into events or
  // whether one was repeated.
  auto keysHeard = [](PeerProcess& p) {
    std::set<std::string> keys;
    for (const auto& line : p.lines()) {
      if (line.value("type", "") == "event" && line["event"] == "cloudValueWasUpdatedExternally") {
        for (const auto& k : line["data"]["changedKeys"]) keys.insert(k.get<std::string>());
      }
    }
    return keys;
  };
  auto heardByA = keysHeard(*a);
  auto heardByB = keysHeard(*b);
  EXPECT_TRUE(heardByA.count("song-b"));
  EXPECT_FALSE(heardByA.count("song-a"));
  EXPECT_TRUE(heardByB.count("song-a"));
  EXPECT_FALSE(heardByB.count("song-b"));
}

// A writer killed at random moments never loses a write it acknowledged, and
// leaves stores that open and pass SQLite's integrity check.
TEST(CloudStoreDevices, AcknowledgedWritesSurviveSigkill) {
  testing::TempDir dir;
  // A fixed seed repeats the same series of targets from run to run; the exact moment of each kill
  // still depends on scheduling.
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> acks(0, 8);
  for (int round = 0; round < 200; ++round) {
    // Every round writes the same keys in the same folders, so the round's name is part of each
    // value. A leftover "r3-cloud-0" then cannot pass for "r4-cloud-0".
    std::string run = "r";
    run += std::to_string(round);
    // With no acknowledgement this stays -1 and the checking loop below runs zero times.
    long acknowledged = -1;
    {
      PeerProcess writer({QUOREL_STORE_PEER, "--hub", (dir / "hub").string(), "--device", "W",
                          "--config", (dir / "config").string(), "--no-watch"});
      // Acknowledgements count from 0, so a target of 3 waits for ack 2. A target of 0 kills the
      // writer right after the command is sent, possibly before its first write.
      int target = acks(random);
      writer.send("write-forever " + run);
      if (target > 0) {
        json line =
            writer.waitFor([&](const json& j) { return j.value("ack", -1L) >= target - 1; });
        ASSERT_FALSE(line.is_null()) << "round " << round;
      }
      writer.kill();
      // More writes may have been acknowledged between reaching the target and the kill, so the
      // highest number received decides how much is checked.
      for (const auto& line : writer.lines()) {
        if (line.contains("ack")) acknowledged = std::max(acknowledged, line["ack"].get<long>());
      }
    }
    NotificationCenter notifications;
    // Opened only after the writer is dead, so SQLite has to recover whatever the kill left
    // behind. The cloud store joins as another device, while the local defaults are the writer's
    // own file.
    SqliteCloudStore cloud({dir / "hub", "checker", std::nullopt, false}, notifications,
                           [](std::string_view) {});
    SqliteLocalDefaults local(localDefaultsFile(dir / "config", "W"));
    // One acknowledgement covers both stores. In round 7 with ack 2 as the highest, w-0 to w-2 are
    // checked, the last against "r7-cloud-2" and "r7-local-2"; a later write may or may not be
    // there, and neither is an error.
    for (long n = 0; n <= acknowledged; ++n) {
      std::string key = "w-" + std::to_string(n);
      ASSERT_EQ(cloud.stringForKey(key), run + "-cloud-" + std::to_string(n)) << key;
      ASSERT_EQ(local.stringForKey(key), run + "-local-" + std::to_string(n)) << key;
    }
    // True in rounds 49, 99, 149 and 199, so the final state is among those checked.
    if (round % 50 == 49) {
      for (auto file : {cloud.hubFile(), local.file()}) {
        sqlite::Database db(file);
        // SQLite answers with a single row "ok" when it finds nothing wrong and with descriptions
        // of the problems otherwise, so the first row is enough.
        sqlite::Statement check(db, "PRAGMA integrity_check");
        ASSERT_TRUE(check.step());
        EXPECT_EQ(check.text(0), "ok") << file;
      }
    }
  }
}

}  // namespace
}  // namespace quorel
