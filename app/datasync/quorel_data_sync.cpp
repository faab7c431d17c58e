#include "app/datasync/quorel_data_sync.h"

namespace quorel {

std::span<const bridge::BridgeMethod<QuorelDataSync>> QuorelDataSync::bridgeMethods() {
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

void QuorelDataSync::setStorageLocation(const CallPtr& call) { call->failNotImplemented(); }
void QuorelDataSync::getStorageLocation(const CallPtr& call) { call->failNotImplemented(); }
void QuorelDataSync::initStorageLocationAndGetDeviceInfo(const CallPtr& call) { call->failNotImplemented(); }
void QuorelDataSync::sync(const CallPtr& call) { call->failNotImplemented(); }
void QuorelDataSync::set(const CallPtr& call) { call->failNotImplemented(); }
void QuorelDataSync::get(const CallPtr& call) { call->failNotImplemented(); }
void QuorelDataSync::getFromUserDefaults(const CallPtr& call) { call->failNotImplemented(); }
void QuorelDataSync::setInUserDefaults(const CallPtr& call) { call->failNotImplemented(); }
void QuorelDataSync::getAllKeys(const CallPtr& call) { call->failNotImplemented(); }
void QuorelDataSync::remove(const CallPtr& call) { call->failNotImplemented(); }
void QuorelDataSync::removeUserDefaultEntry(const CallPtr& call) { call->failNotImplemented(); }
void QuorelDataSync::addCloudChangesObserver(const CallPtr& call) { call->failNotImplemented(); }

}  // namespace quorel
