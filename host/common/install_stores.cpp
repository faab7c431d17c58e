#include "host/common/services.h"

namespace quorel::host {

// The stores are not wired in yet.
void installStoreServices(ServiceContext&) {}

}  // namespace quorel::host
