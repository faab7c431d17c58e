#pragma once

#include <span>
#include <string>

#include "app/quorel_plugin.h"

namespace quorel {

// Key-value storage in the cloud store or the local defaults.
class QuorelDataSync final : public QuorelPlugin, public bridge::PluginClass<QuorelDataSync> {
 public:
  static constexpr const char* kClassName = "QuorelDataSync";
  static std::span<const bridge::BridgeMethod<QuorelDataSync>> bridgeMethods();

  using QuorelPlugin::QuorelPlugin;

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
};

}  // namespace quorel
