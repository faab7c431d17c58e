#pragma once

#include <atomic>

#include "app/application.h"
#include "app/datasync/missing_key_log.h"
#include "platform/store/cloud_store.h"
#include "platform/store/device_info.h"
#include "platform/store/local_defaults.h"

namespace quorel {

// The data sync subsystem's process-wide state: the two stores, the device's
// identity and the two switches.
struct DataSyncState {
  explicit DataSyncState(Application& app);

  LocalDefaults& localDefaults;
  CloudStore& cloudStore;
  DeviceInfoSource& deviceInfo;

  // Whether `set` writes to, and `get` reads from, the cloud store. True at
  // process start whatever location is persisted; rebuilt from it only by the
  // methods that set or initialise the location.
  std::atomic<bool> storeInCloud{true};
  // Set once the change observer is registered; never cleared.
  std::atomic<bool> cloudChangesObserverAdded{false};
  // The keys `get` has said it found in neither store (call thread only).
  MissingKeyLog missingKeys;
};

}  // namespace quorel
