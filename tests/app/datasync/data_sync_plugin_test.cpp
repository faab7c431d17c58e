// QuorelDataSync through the bridge, over the real stores in a temporary
// directory.

#include <gtest/gtest.h>

#include "app/datasync/missing_key_log.h"
#include "platform/store/device_info.h"
#include "platform/store/sqlite_cloud_store.h"
#include "platform/store/sqlite_local_defaults.h"
#include "test_app.h"

namespace quorel {
namespace {

using bridge::Json;

constexpr const char* kPlugin = "QuorelDataSync";
// Despite its wording, this line is expected only when neither store has the key. A get that finds
// its value in the local defaults must not log it, and the tests count it by its exact text.
constexpr const char* kFallbackLine =
    "[STORAGE] Look in UserDefaults because iCloud value was not present";

// Two stores given the same directory and different device ids behave as two devices sharing one
// cloud, which is how the tests bring about changes from elsewhere.
CloudStoreSettings hubSettings(const std::filesystem::path& dir, const std::string& device) {
  CloudStoreSettings settings;
  settings.hubDirectory = dir;
  settings.deviceId = device;
  settings.watch = false;  // changes are read when the plugin synchronises
  return settings;
}

// One app with its stores. `restart()` makes a fresh app (fresh process-wide
// state) over the same stores, as a second launch would.
class DataSync : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so `device`, the store pointers and `keep_dir_`
  // already exist when this builds the first app. Keep `t` declared last: `makeApp` reads and
  // fills the members above it.
  DataSync() : t(makeApp(device)) {}

  // The stores are made with the first app, in its directory, and lent to
  // every app after it; `otherLocal` stands in for the local defaults.
  std::unique_ptr<testing::TestApp> makeApp(DeviceInfoSource& info,
                                            LocalDefaults* otherLocal = nullptr) {
    return std::make_unique<testing::TestApp>(
        std::vector<host::ServiceInstaller>{[this, &info, otherLocal](host::ServiceContext& c) {
          // The installer runs for each app that is made, but the stores are built only the first
          // time. Without this check a restarted app would get new stores in its own directory,
          // and nothing would carry over from one launch to the next.
          if (!local) {
            local = std::make_shared<SqliteLocalDefaults>(localDefaultsFile(c.paths.config, "me"));
            cloud = std::make_shared<SqliteCloudStore>(hubSettings(c.paths.data / "cloud", "me"),
                                                       c.notifications, [this](std::string_view l) {
                                                         // The store outlives the app it was made with, so
                                                         // its log goes to whichever app `t` holds at that
                                                         // moment. After the first `restart()` has moved `t`
                                                         // away, lines are dropped until the new app is
                                                         // assigned.
                                                         if (t) t->console.log(l);
                                                       });
          }
          // The substitute replaces the defaults for this one app only. `local` still points to
          // the real store.
          c.services.localDefaults = otherLocal ? borrowed(*otherLocal) : local;
          c.services.cloudStore = cloud;
          c.services.deviceInfo = borrowed(info);
        }});
  }

  void restart(DeviceInfoSource* info = nullptr, LocalDefaults* otherLocal = nullptr) {
    // The old app stops taking calls; its stores are handed to the new one.
    if (!keep_dir_) keep_dir_ = std::move(t);
    // Only the first restart fills `keep_dir_`. A later one replaces `t` directly, so the app in
    // between is destroyed here, after its successor has been built on the same stores.
    t = makeApp(info ? *info : device, otherLocal);
  }

  // For calls that must succeed: a missing answer or an error marks the test as failed, but the
  // test goes on with whatever result there is. Tests that need to stop at that point use
  // `t->call` themselves.
  Json call(const std::string& method, Json options = Json::object()) {
    auto c = t->call(kPlugin, method, std::move(options));
    EXPECT_TRUE(c.answered()) << method;
    EXPECT_FALSE(c.hasError()) << c.message();
    return c.result();
  }

  // Picks the data of the plugin's change events out of everything the current app has sent,
  // oldest first. Nothing is cleared between calls, so the indexes and sizes used in the tests
  // count from the start of that app.
  std::vector<Json> events() const {
    std::vector<Json> found;
    for (const auto& e : t->events) {
      if (e["event"] == "cloudValueWasUpdatedExternally") found.push_back(e["data"]);
    }
    return found;
  }

  FixedDeviceInfo device{"Ann's laptop", "ThinkPad X1", "D9905FC3-938E-47B6-B3BC-0DAB3F69575B"};
  std::shared_ptr<SqliteLocalDefaults> local;
  std::shared_ptr<SqliteCloudStore> cloud;
  // The cloud store was also built with this app's notification centre, a second reason to keep
  // the app after a restart.
  std::unique_ptr<testing::TestApp> keep_dir_;  // the first app's directory holds the stores
  std::unique_ptr<testing::TestApp> t;
};

// `options` goes to setStorageLocation, `stored` is the text expected in the local defaults
// afterwards, and `inCloud` tells whether a following set should reach the cloud.
struct LocationCase {
  const char* name;
  Json options;
  std::string stored;
  bool inCloud;
};

// GoogleTest finds this overload by argument type and uses it to show the parameter of a failing
// case as readable JSON.
void PrintTo(const LocationCase& c, std::ostream* out) {
  *out << c.options.dump();
}

class StorageLocationRule : public DataSync, public ::testing::WithParamInterface<LocationCase> {};

// The text is stored as given, and only the exact word "local" turns the cloud off. With "Local"
// the stored and reported location is "Local", yet the following set still writes k to the cloud.
// The local copy is written in either mode.
TEST_P(StorageLocationRule, OnlyExactlyLocalMeansLocal) {
  const auto& param = GetParam();
  call("setStorageLocation", param.options);
  EXPECT_EQ(local->stringForKey("storageLocation"), param.stored);
  EXPECT_EQ(call("getStorageLocation"), Json({{"storageLocation", param.stored}}));

  call("set", {{"key", "k"}, {"value", "v"}});
  EXPECT_EQ(t->lines.contains("set k in iCloud and synchronize"), param.inCloud);
  EXPECT_EQ(cloud->stringForKey("k").has_value(), param.inCloud);
  EXPECT_EQ(local->stringForKey("k"), "v");
}

// An empty text is a value and is stored as it is, whereas an absent option or the number 42 is
// replaced by "cloud". The names become part of the test names, so they must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StorageLocationRule,
    ::testing::Values(LocationCase{"Absent", Json::object(), "cloud", true},
                      LocationCase{"Local", {{"storageLocation", "local"}}, "local", false},
                      LocationCase{"CapitalL", {{"storageLocation", "Local"}}, "Local", true},
                      LocationCase{"Empty", {{"storageLocation", ""}}, "", true},
                      LocationCase{"NotText", {{"storageLocation", 42}}, "cloud", true}),
    [](const auto& param) { return std::string(param.param.name); });

// Asking for the location answers the default without saving it, and it is the initialisation call
// that writes "cloud" down. A get that stored the default would fail the second check.
TEST_F(DataSync, GetStorageLocationOnAFreshInstallStoresNothing) {
  EXPECT_EQ(call("getStorageLocation"), Json({{"storageLocation", "cloud"}}));
  EXPECT_FALSE(local->stringForKey("storageLocation"));
  call("initStorageLocationAndGetDeviceInfo");
  EXPECT_EQ(local->stringForKey("storageLocation"), "cloud");
}

TEST_F(DataSync, InitialisationReportsTheDevice) {
  // This decoy sits in the local defaults under the same name. The answer must still be "false",
  // because the flag is read from the cloud store.
  local->setString("usingNativeStore", "true");  // only the cloud store counts
  EXPECT_EQ(call("initStorageLocationAndGetDeviceInfo"),
            Json({{"storageLocation", "cloud"},
                  {"deviceName", "Ann's laptop"},
                  {"deviceModel", "ThinkPad X1"},
                  {"uuid", "D9905FC3-938E-47B6-B3BC-0DAB3F69575B"},
                  {"usingNativeStore", "false"}}));

  cloud->setString("usingNativeStore", "true");
  // A device without an identifier is reported with the text "no-uuid", so the field is there in
  // both cases.
  FixedDeviceInfo anonymous("box", "PC", std::nullopt);
  restart(&anonymous);
  Json info = call("initStorageLocationAndGetDeviceInfo");
  EXPECT_EQ(info["uuid"], "no-uuid");
  EXPECT_EQ(info["usingNativeStore"], "true");
  // The fields are checked singly here, so the count makes sure that none was added or left out.
  EXPECT_EQ(info.size(), 5u);
}

// The stored location survives a restart, but the new app does not consult it until the
// initialisation call. A set made before that still goes to the cloud although "local" is stored;
// the same call afterwards stays local.
TEST_F(DataSync, TheSwitchIsOnAtProcessStartUntilTheLocationIsRead) {
  call("setStorageLocation", {{"storageLocation", "local"}});
  restart();
  call("set", {{"key", "early"}, {"value", "1"}});
  EXPECT_EQ(cloud->stringForKey("early"), "1");

  call("initStorageLocationAndGetDeviceInfo");
  call("set", {{"key", "later"}, {"value", "2"}});
  EXPECT_FALSE(cloud->stringForKey("later"));
  EXPECT_EQ(local->stringForKey("later"), "2");
}

TEST_F(DataSync, CloudModeSetWritesBothStoresAndGetReadsTheCloud) {
  EXPECT_EQ(call("set", {{"key", "k"}, {"value", "v1"}}), Json({{"key", "k"}, {"value", "v1"}}));
  EXPECT_EQ(cloud->stringForKey("k"), "v1");
  EXPECT_EQ(local->stringForKey("k"), "v1");
  // The order matters as well as the text: the cloud is written first and the local defaults
  // second.
  EXPECT_EQ(t->lines.lines(), (std::vector<std::string>{"set k in iCloud and synchronize",
                                                        "set k in local UserDefaults"}));

  // Kept out of the cloud: the cloud keeps v1 and `get` still finds it there.
  call("set", {{"key", "k"}, {"value", "v2"}, {"preventStoreInCloud", true}});
  EXPECT_EQ(cloud->stringForKey("k"), "v1");
  EXPECT_EQ(local->stringForKey("k"), "v2");
  EXPECT_EQ(call("get", {{"key", "k"}}), Json({{"key", "k"}, {"value", "v1"}}));
}

// A get in cloud mode tries the cloud, then the local defaults, and at last answers the text
// "null" rather than a JSON null. The first key exists only locally, because preventStoreInCloud
// kept it out of the cloud.
TEST_F(DataSync, GetFallsBackToTheLocalDefaults) {
  call("set", {{"key", "only-local"}, {"value", "here"}, {"preventStoreInCloud", true}});
  t->lines.clear();
  EXPECT_EQ(call("get", {{"key", "only-local"}})["value"], "here");
  EXPECT_FALSE(t->lines.contains(kFallbackLine));

  EXPECT_EQ(call("get", {{"key", "nowhere"}}), Json({{"key", "nowhere"}, {"value", "null"}}));
  EXPECT_EQ(t->lines.count(kFallbackLine), 1u);

  // A cloud text "null" counts as missing.
  cloud->setString("n", "null");
  local->setString("n", "from local");
  EXPECT_EQ(call("get", {{"key", "n"}})["value"], "from local");
}

// The answer is the same all 500 times, but the log line appears once. Asking for "elsewhere" adds
// a second line, and going back to "nowhere" adds none, which makes two.
TEST_F(DataSync, AMissingValueAskedForInALoopIsLoggedOncePerKey) {
  t->lines.clear();
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(call("get", {{"key", "nowhere"}})["value"], "null");
  }
  EXPECT_EQ(t->lines.count(kFallbackLine), 1u);
  call("get", {{"key", "elsewhere"}});
  call("get", {{"key", "nowhere"}});
  EXPECT_EQ(t->lines.count(kFallbackLine), 2u) << "a second key is said once too";
}

TEST(MissingKeyLog, SaysEachKeyOnceAndStopsWhenItsMemoryIsFullSayingSoOnce) {
  MissingKeyLog log;
  EXPECT_EQ(log.shouldSay("a"), MissingKeyLog::Say::Line);
  EXPECT_EQ(log.shouldSay("a"), MissingKeyLog::Say::Nothing);
  // "a" already takes one place and the loop adds kMaxKeys - 2 more, so exactly one place is left
  // for "last". With a limit of 5, the loop would add key1 to key3 and "last" would be the fifth.
  for (std::size_t i = 1; i + 1 < MissingKeyLog::kMaxKeys; ++i) {
    ASSERT_EQ(log.shouldSay("key" + std::to_string(i)), MissingKeyLog::Say::Line) << i;
  }
  EXPECT_EQ(log.shouldSay("last"), MissingKeyLog::Say::LineAndFull);
  // Once the memory is full, a new key is no longer logged at all, and the notice that it is full
  // is not repeated.
  EXPECT_EQ(log.shouldSay("one more"), MissingKeyLog::Say::Nothing);
  EXPECT_EQ(log.shouldSay("a"), MissingKeyLog::Say::Nothing);
}

// The number 12 is not turned into "12" but read as an empty text, and that empty text is really
// stored. An absent key becomes the empty key, which works like another: the value written under
// it is read back by the next call.
TEST_F(DataSync, MissingAndNonTextOptionsReadAsEmptyText) {
  EXPECT_EQ(call("set", {{"key", "num"}, {"value", 12}}), Json({{"key", "num"}, {"value", ""}}));
  EXPECT_EQ(cloud->stringForKey("num"), "");
  EXPECT_EQ(call("setInUserDefaults", {{"value", "x"}}), Json({{"key", ""}, {"value", "x"}}));
  EXPECT_EQ(call("getFromUserDefaults", Json::object()), Json({{"key", ""}, {"value", "x"}}));
  EXPECT_EQ(call("getFromUserDefaults", {{"key", "none"}})["value"], "null");
}

TEST_F(DataSync, LocalModeNeverTouchesTheCloud) {
  call("setStorageLocation", {{"storageLocation", "local"}});
  // Written straight into the store, so a get that looked at the cloud would answer "in cloud"
  // instead of "null".
  cloud->setString("k", "in cloud");
  EXPECT_EQ(call("get", {{"key", "k"}})["value"], "null");
  call("set", {{"key", "k2"}, {"value", "v"}});
  EXPECT_FALSE(cloud->stringForKey("k2"));
  EXPECT_FALSE(t->lines.contains("set k2 in iCloud and synchronize"));
}

// The mode limits where set writes but not what remove deletes. A copy written to the cloud before
// the switch to local would otherwise stay there.
TEST_F(DataSync, RemoveDeletesFromBothStoresEvenInLocalMode) {
  call("set", {{"key", "k"}, {"value", "v"}});
  call("setStorageLocation", {{"storageLocation", "local"}});
  call("remove", {{"key", "k"}});
  EXPECT_FALSE(cloud->stringForKey("k"));
  EXPECT_FALSE(local->stringForKey("k"));

  call("set", {{"key", "j"}, {"value", "v"}, {"preventStoreInCloud", false}});
  // The mode is still local, so the cloud copy is put there by hand. removeUserDefaultEntry must
  // leave it alone, unlike remove.
  cloud->setString("j", "cloud");
  call("removeUserDefaultEntry", {{"key", "j"}});
  EXPECT_FALSE(local->stringForKey("j"));
  EXPECT_EQ(cloud->stringForKey("j"), "cloud");
}

// Each list is one text in JSON notation with a comma and a space between keys, not an array. Keys
// come in sorted order, so the line key precedes the quote key although it was written second.
// Quotes, backslashes and control characters are escaped, and a local key is listed even when its
// value is not text.
TEST_F(DataSync, GetAllKeysListsEachStoreAsOneText) {
  EXPECT_EQ(call("getAllKeys"), Json({{"localKeys", "[]"}, {"cloudKeys", "[]"}}));
  cloud->setString("quote\"back\\slash", "v");
  cloud->setString("line\nbreak\x01", "v");
  local->setBool("appPlaysInBackground", true);
  Json all = call("getAllKeys");
  EXPECT_EQ(all["cloudKeys"], R"(["line\nbreak\u0001", "quote\"back\\slash"])");
  EXPECT_EQ(all["localKeys"], R"(["appPlaysInBackground"])");
}

// The log line is written on both calls, but the second adds no observer. A second registration
// would send the page each change twice.
TEST_F(DataSync, TheObserverIsRegisteredOnce) {
  call("addCloudChangesObserver");
  call("addCloudChangesObserver");
  EXPECT_EQ(t->lines.count("Add Cloud changes Observer"), 2u);
  EXPECT_EQ(t->notifications.observerCount(CloudStore::kDidChangeExternally), 1u);
  EXPECT_EQ(cloud->stringForKey("iCloudChangesObserverWasAdded"), "true");
}

TEST_F(DataSync, AnotherDevicesChangesBecomeOneEvent) {
  NotificationCenter elsewhere;
  // This second device has its own notification centre, so nothing it writes reaches the app until
  // the app's own store synchronises. The path must be the one `makeApp` gave the first store.
  SqliteCloudStore other(hubSettings(t->dir / "data" / "cloud", "other"), elsewhere,
                         [](std::string_view) {});
  other.setString("before", "1");  // missed while not observing: the initial sync
  call("addCloudChangesObserver");
  ASSERT_EQ(events().size(), 1u);
  // Adding the observer already picks up what was written earlier and reports it with reason 1,
  // while changes found by a later sync carry reason 0.
  EXPECT_EQ(events()[0], Json({{"changedKeys", {"before"}}, {"changeReason", 1}}));

  call("set", {{"key", "mine"}, {"value", "x"}});
  other.setString("a", "1");
  other.setString("b", "2");
  other.remove("a");
  call("sync");
  ASSERT_EQ(events().size(), 2u);
  // Three writes by the other device become one event naming each key once, and "a" is listed
  // although it is already gone again. The app's own key "mine" is not reported back to it.
  EXPECT_EQ(events()[1], Json({{"changedKeys", {"a", "b"}}, {"changeReason", 0}}));
  EXPECT_TRUE(t->lines.contains("Changes get changed keys"));
  EXPECT_EQ(call("get", {{"key", "b"}})["value"], "2");
}

TEST_F(DataSync, MalformedNotificationsAreDroppedAfterTheirLogLines) {
  call("addCloudChangesObserver");
  // Notifications are matched by the sender's address. The conversion to `CloudStore` comes first
  // because a base part may lie at another address than the whole object, and a `void` pointer no
  // longer knows the difference.
  const void* sender = static_cast<const CloudStore*>(cloud.get());
  t->notifications.post(CloudStore::kDidChangeExternally, sender);
  t->notifications.post(CloudStore::kDidChangeExternally, sender,
                        {{CloudStore::kChangedKeysKey, {"a", 3}}});
  // Another object's notification of the same name is not ours.
  t->notifications.post(CloudStore::kDidChangeExternally, this,
                        {{CloudStore::kChangedKeysKey, {"x"}}});
  EXPECT_TRUE(events().empty());
  // The first two posts reach the handler, but only the second carries user info, so the next line
  // is logged once. Its key list holds the number 3, so the whole list is dropped, not just that
  // entry. The post from another sender logs nothing.
  EXPECT_EQ(t->lines.count("Canges in iCloud externally"), 2u);
  EXPECT_EQ(t->lines.count("Changes get user Info"), 1u);

  t->notifications.post(CloudStore::kDidChangeExternally, sender,
                        {{CloudStore::kChangedKeysKey, {"a", "b"}}});
  ASSERT_EQ(events().size(), 1u);
  // A missing reason does not stop the event; it is sent as the text "null".
  EXPECT_EQ(events()[0], Json({{"changedKeys", {"a", "b"}}, {"changeReason", "null"}}));
}

TEST_F(DataSync, AWriteOverTheQuotaIsReportedAndChangesOnlyTheLocalCopy) {
  call("addCloudChangesObserver");
  // One byte more than the 64 a cloud key may have. The limit is the cloud's own, so the local
  // defaults take the key.
  const std::string longKey(65, 'k');
  call("set", {{"key", longKey}, {"value", "v"}});
  EXPECT_FALSE(cloud->stringForKey(longKey));
  EXPECT_EQ(local->stringForKey(longKey), "v");
  EXPECT_TRUE(t->lines.contains("cloud store: refused a key of 65 bytes (at most 64)"));

  // A value as long as the whole quota cannot fit beside what the cloud already holds, such as the
  // marker that adding the observer left there.
  call("set", {{"key", "huge"}, {"value", std::string(CloudStore::kMaxTotalBytes, 'x')}});
  EXPECT_FALSE(cloud->stringForKey("huge"));
  // Every refusal has its event, the key too long for the cloud included.
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(events()[0], Json({{"changedKeys", {longKey}}, {"changeReason", 2}}));
  EXPECT_EQ(events()[1], Json({{"changedKeys", {"huge"}}, {"changeReason", 2}}));
}

// A get prefers the cloud, so an old "first draft" left there would hide the newer local value.
// The refused write therefore takes the old cloud entry away, and the get falls through to the
// local copy.
TEST_F(DataSync, AfterARefusedWriteTheAnswerBothStoresAndGetAgree) {
  call("addCloudChangesObserver");
  call("set", {{"key", "song"}, {"value", "first draft"}});
  const std::string tooBig(CloudStore::kMaxTotalBytes, 'x');
  EXPECT_EQ(call("set", {{"key", "song"}, {"value", tooBig}}),
            Json({{"key", "song"}, {"value", tooBig}}));
  EXPECT_EQ(local->stringForKey("song"), tooBig);
  // The cloud could not take the new value and no longer offers the old one.
  EXPECT_FALSE(cloud->stringForKey("song"));
  EXPECT_EQ(call("get", {{"key", "song"}})["value"], tooBig);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0], Json({{"changedKeys", {"song"}}, {"changeReason", 2}}));
}

// A store that fails as a full disk would.
class FailingDefaults final : public LocalDefaults {
 public:
  // Reading works and finds nothing; only writes and removals fail.
  std::optional<DefaultsValue> objectForKey(std::string_view) const override { return {}; }
  void set(std::string_view, const DefaultsValue&) override { fail(); }
  void remove(std::string_view) override { fail(); }
  std::map<std::string, DefaultsValue> dictionaryRepresentation() const override { return {}; }

 private:
  static void fail() { throw std::runtime_error("database or disk is full"); }
};

TEST_F(DataSync, AFailingStoreIsLoggedAndTheCallStillAnswered) {
  FailingDefaults failing;
  restart(nullptr, &failing);
  auto c = t->call(kPlugin, "set", {{"key", "k"}, {"value", "v"}});
  ASSERT_TRUE(c.answered());
  EXPECT_FALSE(c.hasError());
  // The cloud is written before the local defaults, so the failing local write does not cost the
  // cloud its copy.
  EXPECT_EQ(cloud->stringForKey("k"), "v");
  EXPECT_TRUE(t->lines.contains("[STORAGE] QuorelDataSync.set failed: database or disk is full"));
  EXPECT_TRUE(t->call(kPlugin, "remove", {{"key", "k"}}).answered());
  // The removal from the cloud likewise happens although the local one throws.
  EXPECT_FALSE(cloud->stringForKey("k"));
}

// Stores that fail at every turn, as an unreadable disk would.
class BrokenDefaults final : public LocalDefaults {
 public:
  std::optional<DefaultsValue> objectForKey(std::string_view) const override { fail(); }
  void set(std::string_view, const DefaultsValue&) override { fail(); }
  void remove(std::string_view) override { fail(); }
  std::map<std::string, DefaultsValue> dictionaryRepresentation() const override { fail(); }

 private:
  // Marked as never returning, so the overrides that must return a value can end with this call
  // and need no return statement.
  [[noreturn]] static void fail() { throw std::runtime_error("disk I/O error"); }
};

class BrokenCloud final : public CloudStore {
 public:
  std::optional<std::string> stringForKey(std::string_view) const override { fail(); }
  void setString(std::string_view, std::string_view) override { fail(); }
  void remove(std::string_view) override { fail(); }
  bool synchronize() override { fail(); }
  std::map<std::string, std::string> dictionaryRepresentation() const override { fail(); }

 private:
  [[noreturn]] static void fail() { throw std::runtime_error("disk I/O error"); }
};

// With each store operation throwing, a call must still give one answer without an error. Reads
// fall back to what an empty store would give: "null", "[]", "cloud" or "false". The failure shows
// only in the log, under the method's name.
TEST(DataSyncOverBrokenStores, EveryCallIsAnsweredInItsUsualShapeAndTheFailureLogged) {
  BrokenDefaults local;
  BrokenCloud cloud;
  FixedDeviceInfo device("box", "PC", "UUID-1");
  Services lent;
  // The base type is named so that the result fits the service's pointer type. The stores and the
  // device are declared before the app and so outlive it.
  lent.localDefaults = borrowed<LocalDefaults>(local);
  lent.cloudStore = borrowed<CloudStore>(cloud);
  lent.deviceInfo = borrowed<DeviceInfoSource>(device);
  testing::TestApp t(lent);

  struct Case {
    const char* method;
    Json options;
    Json answer;  // null: answered with no data
  };
  const Case cases[] = {
      {"set", {{"key", "k"}, {"value", "v"}}, {{"key", "k"}, {"value", "v"}}},
      {"get", {{"key", "k"}}, {{"key", "k"}, {"value", "null"}}},
      {"setInUserDefaults", {{"key", "k"}, {"value", "v"}}, {{"key", "k"}, {"value", "v"}}},
      {"getFromUserDefaults", {{"key", "k"}}, {{"key", "k"}, {"value", "null"}}},
      {"getAllKeys", Json::object(), {{"localKeys", "[]"}, {"cloudKeys", "[]"}}},
      {"getStorageLocation", Json::object(), {{"storageLocation", "cloud"}}},
      {"initStorageLocationAndGetDeviceInfo",
       Json::object(),
       {{"storageLocation", "cloud"},
        {"deviceName", "box"},
        {"deviceModel", "PC"},
        {"uuid", "UUID-1"},
        {"usingNativeStore", "false"}}},
      {"setStorageLocation", {{"storageLocation", "local"}}, nullptr},
      {"remove", {{"key", "k"}}, nullptr},
      {"removeUserDefaultEntry", {{"key", "k"}}, nullptr},
      {"sync", Json::object(), nullptr},
      {"addCloudChangesObserver", Json::object(), nullptr},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the failure line found below comes from this call and not from an
    // earlier one.
    t.lines.clear();
    auto answer = t.call(kPlugin, c.method, c.options);
    ASSERT_TRUE(answer.answered()) << c.method;
    // A handler that answered and then failed could answer a second time from its error path, so
    // the number of answers is checked too.
    EXPECT_EQ(answer.answers->size(), 1u) << c.method;
    EXPECT_FALSE(answer.hasError()) << c.method;
    EXPECT_EQ(answer.result(), c.answer) << c.method;
    EXPECT_TRUE(t.lines.contains(std::string("[STORAGE] QuorelDataSync.") + c.method +
                                 " failed: disk I/O error"))
        << c.method;
  }
}

// The first call registers the observer and then fails to write its marker to the cloud. The next
// two must see the registration and not try again: three announcements, one observer and one
// logged failure. Were the marker's success the test for being registered, each call would add
// another observer.
TEST(DataSyncOverBrokenStores, TheObserverIsRegisteredOnceEvenWhenTheCloudWriteFails) {
  BrokenCloud cloud;
  Services lent;
  lent.cloudStore = borrowed<CloudStore>(cloud);
  testing::TestApp t(lent);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(t.call(kPlugin, "addCloudChangesObserver").answered());
  EXPECT_EQ(t.notifications.observerCount(CloudStore::kDidChangeExternally), 1u);
  EXPECT_EQ(t.lines.count("Add Cloud changes Observer"), 3u);
  EXPECT_EQ(
      t.lines.count("[STORAGE] QuorelDataSync.addCloudChangesObserver failed: disk I/O error"), 1u);
}

}  // namespace
}  // namespace quorel
