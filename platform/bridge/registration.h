#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bridge/plugin.h"
#include "platform/bridge/plugin_call.h"

namespace quorel::bridge {

inline constexpr const char* kReturnPromise = "promise";

struct MethodDescriptor {
  std::string name;
  std::string returnType;
  bool operator==(const MethodDescriptor&) const = default;
};

template <class P>
struct BridgeMethod {
  const char* name;
  void (P::*method)(const CallPtr& call);
};

// Class-level registration of a plugin. P supplies `kClassName` and
// `bridgeMethods()`, the callable methods in declaration order. Internal
// operations are simply not in that table, so no lookup can reach them.
template <class P>
class PluginClass {
 public:
  static std::string classPluginId() { return P::kClassName; }
  static std::string jsName() { return P::kClassName; }

  // Built afresh on every request.
  static std::vector<MethodDescriptor> methodList() {
    std::vector<MethodDescriptor> list;
    for (const auto& entry : P::bridgeMethods()) list.push_back({entry.name, kReturnPromise});
    return list;
  }

  // Exact, case-sensitive, first match in declaration order; nothing cached.
  static std::optional<MethodDescriptor> findMethod(std::string_view name) {
    for (auto& descriptor : methodList()) {
      if (descriptor.name == name) return descriptor;
    }
    return std::nullopt;
  }

  // The same answer as findMethod, without building the list: a bridge call
  // asks it every time.
  static bool hasMethod(std::string_view name) {
    for (const auto& entry : P::bridgeMethods()) {
      if (name == entry.name) return true;
    }
    return false;
  }

  static bool invoke(P& plugin, std::string_view name, const CallPtr& call) {
    for (const auto& entry : P::bridgeMethods()) {
      if (name == entry.name) {
        (plugin.*entry.method)(call);
        return true;
      }
    }
    return false;
  }
};

// The type-erased record the runtime keeps per plugin.
struct PluginRegistration {
  std::string pluginId;
  std::string jsName;
  std::function<std::vector<MethodDescriptor>()> methodList;
  std::function<std::optional<MethodDescriptor>(std::string_view)> findMethod;
  std::function<bool(std::string_view)> hasMethod;
  // Makes the plugin object: construct(bridge, plugin id, plugin name).
  std::function<std::unique_ptr<Plugin>(Bridge*)> create;
  std::function<bool(Plugin&, std::string_view, const CallPtr&)> invoke;
};

// `prepare` runs after construction, for whatever the host wires in (the
// application's state).
template <class P>
PluginRegistration registrationOf(std::function<void(P&)> prepare = {}) {
  PluginRegistration r;
  r.pluginId = PluginClass<P>::classPluginId();
  r.jsName = PluginClass<P>::jsName();
  r.methodList = [] { return PluginClass<P>::methodList(); };
  r.findMethod = [](std::string_view name) { return PluginClass<P>::findMethod(name); };
  r.hasMethod = [](std::string_view name) { return PluginClass<P>::hasMethod(name); };
  r.create = [prepare, id = r.pluginId, name = r.jsName](Bridge* bridge) {
    auto plugin = std::make_unique<P>(bridge, id, name);
    if (prepare) prepare(*plugin);
    return std::unique_ptr<Plugin>(std::move(plugin));
  };
  r.invoke = [](Plugin& plugin, std::string_view name, const CallPtr& call) {
    return PluginClass<P>::invoke(static_cast<P&>(plugin), name, call);
  };
  return r;
}

// The registry as JSON, keys in reading order:
// [{"plugin", "jsName", "methods": [{"name", "returnType"}]}].
nlohmann::ordered_json describeRegistry(const std::vector<PluginRegistration>& registry);

}  // namespace quorel::bridge
