#include "app/draganddrop/quorel_drag_and_drop.h"

namespace quorel {

std::span<const bridge::BridgeMethod<QuorelDragAndDrop>> QuorelDragAndDrop::bridgeMethods() {
  static constexpr bridge::BridgeMethod<QuorelDragAndDrop> kMethods[] = {
      {"addDragSubview", &QuorelDragAndDrop::addDragSubview},
      {"removeDragSubview", &QuorelDragAndDrop::removeDragSubview},
      {"setDragSource", &QuorelDragAndDrop::setDragSource},
      {"updatePositionOfDragSubview", &QuorelDragAndDrop::updatePositionOfDragSubview},
  };
  return kMethods;
}

void QuorelDragAndDrop::addDragSubview(const CallPtr& call) { call->failNotImplemented(); }
void QuorelDragAndDrop::removeDragSubview(const CallPtr& call) { call->failNotImplemented(); }
void QuorelDragAndDrop::setDragSource(const CallPtr& call) { call->failNotImplemented(); }
void QuorelDragAndDrop::updatePositionOfDragSubview(const CallPtr& call) { call->failNotImplemented(); }

}  // namespace quorel
