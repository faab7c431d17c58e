/*
 * Binds the state's references to the stores and device source that the application's platform
 * provides.
 */
#include "app/datasync/data_sync_state.h"

namespace quorel {

DataSyncState::DataSyncState(Application& app)
    : localDefaults(app.platform().localDefaults),
      cloudStore(app.platform().cloudStore),
      deviceInfo(app.platform().deviceInfo) {}

}  // namespace quorel
