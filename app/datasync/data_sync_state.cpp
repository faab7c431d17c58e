#include "app/datasync/data_sync_state.h"

namespace quorel {

DataSyncState::DataSyncState(Application& app)
    : localDefaults(orOwn(app.platform().localDefaults, own_local_)),
      cloudStore(orOwn(app.platform().cloudStore, own_cloud_)),
      deviceInfo(orOwn(app.platform().deviceInfo, own_device_)) {}

LocalDefaults& DataSyncState::orOwn(LocalDefaults* given, std::unique_ptr<LocalDefaults>& own) {
  if (given) return *given;
  own = std::make_unique<MemoryLocalDefaults>();
  return *own;
}

CloudStore& DataSyncState::orOwn(CloudStore* given, std::unique_ptr<CloudStore>& own) {
  if (given) return *given;
  own = std::make_unique<MemoryCloudStore>();
  return *own;
}

DeviceInfoSource& DataSyncState::orOwn(DeviceInfoSource* given,
                                       std::unique_ptr<DeviceInfoSource>& own) {
  if (given) return *given;
  own = std::make_unique<FixedDeviceInfo>("localhost", "PC", std::nullopt);
  return *own;
}

}  // namespace quorel
