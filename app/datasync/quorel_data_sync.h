#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "app/datasync/missing_key_log.h"
#include "app/quorel_plugin.h"
#include "platform/core/notification_center.h"

namespace quorel {

// Key-value storage in the cloud store or the local defaults.
class QuorelDataSync final : public QuorelPlugin, public bridge::PluginClass<QuorelDataSync> {
 public:
  static constexpr const char* kClassName = "QuorelDataSync";
  static std::span<const bridge::BridgeMethod<QuorelDataSync>> bridgeMethods();

  using QuorelPlugin::QuorelPlugin;
  ~QuorelDataSync() override;

  // Bridge methods, in declaration order.
  void setStorageLocation(const CallPtr& call);
  void getStorageLocation(const CallPtr& call);
  void initStorageLocationAndGetDeviceInfo(const CallPtr& call);
  void sync(const CallPtr& call);
  void set(const CallPtr& call);
  void get(const CallPtr& call);
  void getFromUserDefaults(const CallPtr& call);
  void setInUserDefaults(const CallPtr& call);
  void getAllKeys(const CallPtr& call);
  void remove(const CallPtr& call);
  void removeUserDefaultEntry(const CallPtr& call);
  void addCloudChangesObserver(const CallPtr& call);

  // Internal operations.
  // Stores "cloud" as the location when the local defaults hold no text there.
  void setInitialStorageLocation();
  // Turns a change that another device made to the cloud store into a listener
  // event for the page.
  void onUbiquitousKeyValueStoreDidChangeExternally(const Notification& notification);

 private:
  // Runs a method's body; when a store fails, logs why and answers with what
  // `fallback()` gives (no data for nothing), so that page code reading the
  // answer's fields finds them.
  template <class Fallback, class Body>
  void guarded(const CallPtr& call, Fallback&& fallback, Body&& body);
  template <class Body>
  void guarded(const CallPtr& call, Body&& body) {
    guarded(
        call, [] { return std::optional<Json>(); }, std::forward<Body>(body));
  }
  // The answer of initStorageLocationAndGetDeviceInfo when the stores fail.
  Json deviceInfoAnswer() const;
  // The line of a `get` that found its key in neither store.
  void logMissing(MissingKeyLog& said, const std::string& key) const;

  // The change handler runs on the store's thread; this lets the plugin go away
  // while a notification may still be on its way.
  struct Liveness {
    std::mutex mutex;
    bool alive = true;
  };
  std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
};

}  // namespace quorel
