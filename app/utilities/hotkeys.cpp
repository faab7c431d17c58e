#include "app/utilities/quorel_utilities.h"

namespace quorel {

// The menu bar's commands as page events: not built yet.

void QuorelUtilities::initHotkeyListener(const CallPtr& call) {
  call->failNotImplemented();
}

}  // namespace quorel
