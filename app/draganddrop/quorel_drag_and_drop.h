#pragma once

#include <span>
#include <string>

#include "app/quorel_plugin.h"

namespace quorel {

// Dragging a generated MIDI or PDF file out of the app.
class QuorelDragAndDrop final : public QuorelPlugin, public bridge::PluginClass<QuorelDragAndDrop> {
 public:
  static constexpr const char* kClassName = "QuorelDragAndDrop";
  static std::span<const bridge::BridgeMethod<QuorelDragAndDrop>> bridgeMethods();

  using QuorelPlugin::QuorelPlugin;

  // Bridge methods, in declaration order.
  void addDragSubview(const CallPtr& call);
  void removeDragSubview(const CallPtr& call);
  void setDragSource(const CallPtr& call);
  void updatePositionOfDragSubview(const CallPtr& call);
};

}  // namespace quorel
