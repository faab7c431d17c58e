#include "app/utilities/quorel_utilities.h"

namespace quorel {

// Orientation, shake and keyboard observers: not built yet.

void QuorelUtilities::initDeviceOrientationObserver(const CallPtr& call) {
  call->failNotImplemented();
}
void QuorelUtilities::initDeviceShakeObserver(const CallPtr& call) {
  call->failNotImplemented();
}
void QuorelUtilities::initKeyboardObserver(const CallPtr& call) {
  call->failNotImplemented();
}

}  // namespace quorel
