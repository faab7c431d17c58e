/*
 * Answers the page's storage calls from two key-value stores, the cloud one and the local
 * defaults, both reached through the shared DataSyncState. setStorageLocation and
 * initStorageLocationAndGetDeviceInfo turn the location into the storeInCloud switch, which set
 * and get then follow. The method bodies run inside guarded, which turns a store's exception into
 * a log line and a fallback answer. External changes travel the other way, from the notification
 * center through the registered observer to the page's listeners.
 */
#include "app/datasync/quorel_data_sync.h"

#include "app/datasync/data_sync_state.h"

namespace quorel {
namespace {

// Names both the option in the call and the entry in the local defaults that keeps the location.
constexpr const char* kStorageLocationKey = "storageLocation";
// Stands for a missing value in answers, as text; a stored text "null" therefore looks the same to
// the page as no value.
constexpr const char* kNull = "null";

DataSyncState& stateOf(const QuorelDataSync& plugin) {
  return plugin.app().state().dataSync();
}

std::string textOption(const CallPtr& call, std::string_view key) {
  return call->getString(key).value_or("");
}

// The keys as one text: each in double quotes with quotes, backslashes and
// control characters escaped as JSON escapes them, separated by ", ", in
// square brackets.
template <class Map>
std::string keyListText(const Map& values) {
  std::string text = "[";
  bool first = true;
  for (const auto& [key, value] : values) {
    // Keys a and b give ["a", "b"]; a store with no keys gives [].
    if (!first) text += ", ";
    first = false;
    // The replace handler substitutes invalid UTF-8 in a key, where the default strict one would
    // throw and lose the whole list.
    text += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return text + "]";
}

}  // namespace

std::span<const bridge::BridgeMethod<QuorelDataSync>> QuorelDataSync::bridgeMethods() {
  // Static, so that the span returned below still points at live entries after the return.
  static constexpr bridge::BridgeMethod<QuorelDataSync> kMethods[] = {
      {"setStorageLocation", &QuorelDataSync::setStorageLocation},
      {"getStorageLocation", &QuorelDataSync::getStorageLocation},
      {"initStorageLocationAndGetDeviceInfo", &QuorelDataSync::initStorageLocationAndGetDeviceInfo},
      {"sync", &QuorelDataSync::sync},
      {"set", &QuorelDataSync::set},
      {"get", &QuorelDataSync::get},
      {"getFromUserDefaults", &QuorelDataSync::getFromUserDefaults},
      {"setInUserDefaults", &QuorelDataSync::setInUserDefaults},
      {"getAllKeys", &QuorelDataSync::getAllKeys},
      {"remove", &QuorelDataSync::remove},
      {"removeUserDefaultEntry", &QuorelDataSync::removeUserDefaultEntry},
      {"addCloudChangesObserver", &QuorelDataSync::addCloudChangesObserver},
  };
  return kMethods;
}

template <class Fallback, class Body>
void QuorelDataSync::guarded(const CallPtr& call, Fallback&& fallback, Body&& body) {
  // A store that fails (a full disk, a file locked too long) must not take the
  // call thread down: the failure is logged and the call still answered.
  try {
    body();
  } catch (const std::exception& e) {
    log("[STORAGE] QuorelDataSync." + call->methodName() + " failed: " + e.what());
    // The body may have thrown after it resolved the call, and a call must not be answered twice.
    if (call->isAnswered()) return;
    // An empty optional means the method has no fields to give. The fallback runs inside the
    // handler, so an exception of its own would leave guarded; it should not touch a store.
    if (std::optional<Json> answer = fallback()) {
      call->resolve(std::move(*answer));
    } else {
      call->resolve();
    }
  }
}

namespace {

// What a key-value method answers when its store fails: the fields the page
// reads, with the value the page would see for a missing one.
Json keyValueAnswer(const CallPtr& call, std::optional<std::string> value = std::nullopt) {
  // The setters pass in the value they were given, so the page gets it back; the getters leave it
  // out and answer "null".
  return Json{{"key", textOption(call, "key")}, {"value", value.value_or(kNull)}};
}

}  // namespace

QuorelDataSync::~QuorelDataSync() {
  // Waits for a change handler that is already running; one that starts later finds alive false
  // and leaves the plugin alone. The mutex is not recursive, so the plugin must not be destroyed
  // from inside that handler.
  std::lock_guard lock(liveness_->mutex);
  liveness_->alive = false;
}

void QuorelDataSync::setInitialStorageLocation() {
  auto& local = stateOf(*this).localDefaults;
  if (!local.stringForKey(kStorageLocationKey)) local.setString(kStorageLocationKey, "cloud");
}

void QuorelDataSync::setStorageLocation(const CallPtr& call) {
  guarded(call, [&] {
    setInitialStorageLocation();
    std::string location = call->getString(kStorageLocationKey).value_or("cloud");
    auto& state = stateOf(*this);
    // Only the exact text "local" turns the cloud off; any other location turns it on and is
    // stored as given. The switch changes before the write, so it holds for this run even when the
    // write throws.
    state.storeInCloud = location != "local";
    state.localDefaults.setString(kStorageLocationKey, location);
    call->resolve();
  });
}

void QuorelDataSync::getStorageLocation(const CallPtr& call) {
  guarded(
      call,
      [] {
        return Json{{"storageLocation", "cloud"}};
      },
      [&] {
        // Reports the persisted text and leaves the storeInCloud switch as it is.
        std::string location =
            stateOf(*this).localDefaults.stringForKey(kStorageLocationKey).value_or("cloud");
        call->resolve({{"storageLocation", location}});
      });
}

Json QuorelDataSync::deviceInfoAnswer() const {
  auto& state = stateOf(*this);
  // Runs after a store has failed, so it reads neither of them: the location and usingNativeStore
  // are fixed to the defaults that the normal answer uses for missing entries.
  return Json{{"storageLocation", "cloud"},
              {"deviceName", state.deviceInfo.name()},
              {"deviceModel", state.deviceInfo.model()},
              {"uuid", state.deviceInfo.identifierForVendor().value_or("no-uuid")},
              {"usingNativeStore", "false"}};
}

void QuorelDataSync::initStorageLocationAndGetDeviceInfo(const CallPtr& call) {
  guarded(
      call, [&] { return deviceInfoAnswer(); },
      [&] {
        setInitialStorageLocation();
        auto& state = stateOf(*this);
        std::string location =
            state.localDefaults.stringForKey(kStorageLocationKey).value_or("cloud");
        // A persisted "local" takes effect here: the switch starts each run as true and goes to
        // false only now, or in setStorageLocation.
        state.storeInCloud = location != "local";
        // Read from the cloud store whatever the location is.
        std::string usingNativeStore =
            state.cloudStore.stringForKey("usingNativeStore").value_or("false");
        call->resolve({{"storageLocation", location},
                       {"deviceName", state.deviceInfo.name()},
                       {"deviceModel", state.deviceInfo.model()},
                       {"uuid", state.deviceInfo.identifierForVendor().value_or("no-uuid")},
                       {"usingNativeStore", usingNativeStore}});
      });
}

void QuorelDataSync::sync(const CallPtr& call) {
  guarded(call, [&] {
    log("call QuorelDataSync.sync()");
    stateOf(*this).cloudStore.synchronize();
    call->resolve();
  });
}

void QuorelDataSync::set(const CallPtr& call) {
  guarded(
      call, [&] { return keyValueAnswer(call, textOption(call, "value")); },
      [&] {
        std::string key = textOption(call, "key");
        std::string value = textOption(call, "value");
        bool preventStoreInCloud = call->getBool("preventStoreInCloud").value_or(false);
        auto& state = stateOf(*this);
        // preventStoreInCloud keeps this one value local while the switch stays on. get looks in
        // the cloud first, so the local value shows only when the cloud has none for the key.
        if (state.storeInCloud && !preventStoreInCloud) {
          log("set " + key + " in iCloud and synchronize");
          // The local copy is the fallback: it is written even when the cloud fails.
          try {
            state.cloudStore.setString(key, value);
            state.cloudStore.synchronize();
          } catch (const std::exception& e) {
            log(std::string("[STORAGE] QuorelDataSync.set failed in the cloud store: ") + e.what());
          }
        }
        // Written in every case, which is what gives get something to fall back on. If this write
        // throws, guarded answers with the same key and value.
        state.localDefaults.setString(key, value);
        log("set " + key + " in local UserDefaults");
        call->resolve({{"key", key}, {"value", value}});
      });
}

// Once per key: a page that asks for a missing value in a loop must not fill
// the log.
void QuorelDataSync::logMissing(MissingKeyLog& said, const std::string& key) const {
  const MissingKeyLog::Say say = said.shouldSay(key);
  if (say == MissingKeyLog::Say::Nothing) return;
  log("[STORAGE] Look in UserDefaults because iCloud value was not present");
  if (say == MissingKeyLog::Say::LineAndFull) {
    log("[STORAGE] " + std::to_string(MissingKeyLog::kMaxKeys) +
        " missing keys said; further ones are not logged");
  }
}

void QuorelDataSync::get(const CallPtr& call) {
  guarded(
      call, [&] { return keyValueAnswer(call); },
      [&] {
        std::string key = textOption(call, "key");
        auto& state = stateOf(*this);
        // Copied once, because the switch is atomic and could change between the two tests below;
        // one call then keeps to one order of lookup.
        const bool inCloud = state.storeInCloud;
        std::string value = kNull;
        if (inCloud) {
          if (auto cloud = state.cloudStore.stringForKey(key)) value = *cloud;
        }
        // A cloud text "null" counts as missing too: with "null" in the cloud and "5" in the local
        // defaults the answer is "5". With neither store holding the key it is "null".
        if (value == kNull || !inCloud) {
          value = state.localDefaults.stringForKey(key).value_or(kNull);
          if (value == kNull) logMissing(state.missingKeys, key);
        }
        call->resolve({{"key", key}, {"value", value}});
      });
}

void QuorelDataSync::getFromUserDefaults(const CallPtr& call) {
  guarded(
      call, [&] { return keyValueAnswer(call); },
      [&] {
        std::string key = textOption(call, "key");
        // Ignores the storeInCloud switch and, unlike get, does not log a missing key.
        std::string value = stateOf(*this).localDefaults.stringForKey(key).value_or(kNull);
        call->resolve({{"key", key}, {"value", value}});
      });
}

void QuorelDataSync::setInUserDefaults(const CallPtr& call) {
  guarded(
      call, [&] { return keyValueAnswer(call, textOption(call, "value")); },
      [&] {
        std::string key = textOption(call, "key");
        std::string value = textOption(call, "value");
        log("set value in local UserDefaults from setInUserDefaults()");
        stateOf(*this).localDefaults.setString(key, value);
        call->resolve({{"key", key}, {"value", value}});
      });
}

void QuorelDataSync::getAllKeys(const CallPtr& call) {
  guarded(
      call,
      [] {
        return Json{{"localKeys", "[]"}, {"cloudKeys", "[]"}};
      },
      [&] {
        auto& state = stateOf(*this);
        // Each list goes out as one string, not as a JSON array. Both stores are read before the
        // call is answered, so a failure in either one makes both lists "[]".
        call->resolve({{"localKeys", keyListText(state.localDefaults.dictionaryRepresentation())},
                       {"cloudKeys", keyListText(state.cloudStore.dictionaryRepresentation())}});
      });
}

void QuorelDataSync::remove(const CallPtr& call) {
  guarded(call, [&] {
    std::string key = textOption(call, "key");
    auto& state = stateOf(*this);
    // Both stores are cleared whatever the switch says, since get could give back a copy left in
    // either. The cloud goes first, so a failure there leaves the local copy in place.
    state.cloudStore.remove(key);
    state.cloudStore.synchronize();
    state.localDefaults.remove(key);
    state.localDefaults.synchronize();
    call->resolve();
  });
}

void QuorelDataSync::removeUserDefaultEntry(const CallPtr& call) {
  guarded(call, [&] {
    std::string key = textOption(call, "key");
    auto& state = stateOf(*this);
    // A cloud copy stays, so get may still find a value for this key while the cloud is on.
    state.localDefaults.remove(key);
    state.localDefaults.synchronize();
    call->resolve();
  });
}

void QuorelDataSync::addCloudChangesObserver(const CallPtr& call) {
  guarded(call, [&] {
    log("Add Cloud changes Observer");
    auto& state = stateOf(*this);
    // The flag is in the shared state, not in the plugin, so a second plugin object does not
    // register another observer.
    if (!state.cloudChangesObserverAdded) {
      app().notifications().addObserver(
          this, CloudStore::kDidChangeExternally, &state.cloudStore,
          [this, liveness = liveness_](const Notification& notification) {
            // The handler shares ownership of liveness, so the mutex and the flag outlast the
            // plugin. Holding the lock through the call keeps the destructor from finishing in the
            // middle of it.
            std::lock_guard lock(liveness->mutex);
            if (liveness->alive) onUbiquitousKeyValueStoreDidChangeExternally(notification);
          });
      // Registered means registered, even if the store fails below: a second
      // observer would send every change to the page twice.
      state.cloudChangesObserverAdded = true;
      state.cloudStore.setString("iCloudChangesObserverWasAdded", "true");
      state.cloudStore.synchronize();
    }
    call->resolve();
  });
}

void QuorelDataSync::onUbiquitousKeyValueStoreDidChangeExternally(
    const Notification& notification) {
  log("Canges in iCloud externally");
  const Json& info = notification.userInfo;
  if (!info.is_object()) return;
  // A reason that is absent or not a number reaches the page as the text "null", not as a JSON
  // null.
  Json reason = kNull;
  if (auto it = info.find(CloudStore::kChangeReasonKey); it != info.end() && it->is_number()) {
    reason = *it;
  }
  log("Changes get user Info");
  auto keys = info.find(CloudStore::kChangedKeysKey);
  if (keys == info.end() || !keys->is_array()) return;
  for (const auto& key : *keys) {
    // One key that is not text drops the whole event: ["a", 3] notifies nobody. An empty array
    // passes and is sent with no keys.
    if (!key.is_string()) return;
  }
  log("Changes get changed keys");
  notifyListeners("cloudValueWasUpdatedExternally",
                  {{"changedKeys", *keys}, {"changeReason", reason}});
}

}  // namespace quorel
