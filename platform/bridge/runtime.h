#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bridge/plugin_call.h"
#include "platform/bridge/registration.h"
#include "platform/bridge/transport.h"
#include "platform/core/console.h"
#include "platform/core/executor.h"

namespace quorel::bridge {

// The runtime's own small service, kept apart from the six plugins under a
// name no plugin can take.
inline constexpr const char* kRuntimePlugin = "QuorelRuntime";

// Creates one object of each registered plugin and routes calls to them on the
// call executor. Answers go back through the reply given with each call;
// listener events go to the event transport.
class BridgeRuntime final : public Bridge {
 public:
  BridgeRuntime(Executor& callThread, Console& console);
  ~BridgeRuntime() override;

  void setPlugins(std::vector<PluginRegistration> registry);
  void setEventTransport(Transport* transport);

  // A call message {"id", "plugin", "method", "options"}. Everything happens on
  // the call executor, in the order calls arrive. An unknown plugin or method,
  // options that are not an object, or a message without a string plugin and
  // method, get a runtime error answer and nothing else happens.
  void dispatch(Json message, PluginCall::Responder reply);

  const std::vector<PluginRegistration>& registry() const { return registry_; }
  Plugin* plugin(std::string_view name) const;

  void notifyListeners(const std::string& pluginName, const std::string& eventName,
                       const Json& data) override;

  // The dispatch boundary, on the call thread: runs `method` for `call` so that
  // nothing it throws ends the process. What was thrown is logged and, when
  // the call has no answer yet, answered with INTERNAL_ERROR.
  void invokeGuarded(const CallPtr& call, const std::function<void()>& method);

  static Json errorAnswer(const Json& id, const std::string& code, const std::string& message);

 private:
  // Takes the call's parts out of `message`.
  void route(Json& message, const PluginCall::Responder& reply);

  Executor& call_thread_;
  Console& console_;
  std::vector<PluginRegistration> registry_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::mutex transport_mutex_;
  Transport* events_ = nullptr;
};

}  // namespace quorel::bridge
