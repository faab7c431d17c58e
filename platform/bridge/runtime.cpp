/*
 * Turns JSON call messages into plugin method calls and carries answers and events back. dispatch
 * posts each message to the call executor, where route checks its shape, finds the target and
 * builds a PluginCall around the reply; invokeGuarded then runs the method and turns an exception
 * into an error answer. registry_ and plugins_ are parallel lists filled by setPlugins, so an
 * index found in one is used in the other. Events skip the executor: notifyListeners sends on its
 * caller's thread, under transport_mutex_.
 */
#include "platform/bridge/runtime.h"

#include <algorithm>

#include "platform/bridge/errors.h"

namespace quorel::bridge {

nlohmann::ordered_json describeRegistry(const std::vector<PluginRegistration>& registry) {
  using Ordered = nlohmann::ordered_json;
  // Started as an explicit array, so that an empty registry comes out as [] and not as null.
  Ordered plugins = Ordered::array();
  for (const auto& r : registry) {
    Ordered methods = Ordered::array();
    for (const auto& m : r.methodList()) {
      methods.push_back({{"name", m.name}, {"returnType", m.returnType}});
    }
    plugins.push_back({{"plugin", r.pluginId}, {"jsName", r.jsName}, {"methods", methods}});
  }
  return plugins;
}

// The body only maps options to a result. If it throws, resolve has not run yet, so invokeGuarded
// can still answer the call with an error.
RuntimeMethod answering(std::string name, std::function<Json(const Json& options)> body) {
  return {std::move(name),
          [body = std::move(body)](PluginCall& call) { call.resolve(body(call.options())); }};
}

BridgeRuntime::BridgeRuntime(Executor& callThread, Console& console)
    : call_thread_(callThread), console_(console) {}

BridgeRuntime::~BridgeRuntime() = default;

void BridgeRuntime::setPlugins(std::vector<PluginRegistration> registry) {
  registry_ = std::move(registry);
  // Destroys the old plugin objects, so pointers that plugin() returned earlier end here. The loop
  // then refills the list in registry order, which keeps one index valid for both lists.
  plugins_.clear();
  for (const auto& r : registry_) plugins_.push_back(r.create(this));
}

void BridgeRuntime::setEventTransport(Transport* transport) {
  // notifyListeners holds this lock while it sends, so once this method returns the previous
  // transport gets no more events.
  std::lock_guard lock(transport_mutex_);
  events_ = transport;
}

Plugin* BridgeRuntime::plugin(std::string_view name) const {
  for (std::size_t i = 0; i < registry_.size(); ++i) {
    if (registry_[i].jsName == name) return plugins_[i].get();
  }
  return nullptr;
}

Json BridgeRuntime::errorAnswer(const Json& id, const std::string& code,
                                const std::string& message) {
  return Json{{"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

void BridgeRuntime::dispatch(Json message, PluginCall::Responder reply) {
  call_thread_.post([this, message = std::move(message), reply = std::move(reply)]() mutable {
    route(message, reply);
  });
}

void BridgeRuntime::route(Json& message, const PluginCall::Responder& reply) {
  if (!message.is_object()) {
    reply(errorAnswer(nullptr, error_code::kMalformedMessage, "a call must be a JSON object"));
    return;
  }
  // Must follow the object check, because value() throws on other JSON types. A call without an id
  // is answered with a null one.
  const Json id = message.value("id", Json());
  auto pluginName = message.find("plugin");
  auto methodName = message.find("method");
  if (pluginName == message.end() || !pluginName->is_string() || methodName == message.end() ||
      !methodName->is_string()) {
    reply(errorAnswer(id, error_code::kMalformedMessage,
                      "a call needs a text \"plugin\" and a text \"method\""));
    return;
  }
  // These refer into the message. Moving the options out below leaves its other entries in place,
  // so both stay valid until the call takes them.
  auto& pluginText = pluginName->get_ref<std::string&>();
  auto& methodText = methodName->get_ref<std::string&>();

  // The runtime service goes first: no plugin may take its name.
  const RuntimeMethod* runtimeMethod = nullptr;
  std::size_t index = 0;
  bool known = false;
  if (pluginText == kRuntimePlugin) {
    auto found =
        std::find_if(runtime_methods_.begin(), runtime_methods_.end(),
                     [&](const RuntimeMethod& method) { return method.name == methodText; });
    if (found != runtime_methods_.end()) runtimeMethod = &*found;
    known = runtimeMethod != nullptr;
  } else {
    while (index < registry_.size() && registry_[index].jsName != pluginText) ++index;
    if (index == registry_.size()) {
      reply(errorAnswer(id, error_code::kUnknownPlugin, "no plugin named \"" + pluginText + "\""));
      return;
    }
    known = registry_[index].hasMethod(methodText);
  }
  if (!known) {
    reply(errorAnswer(id, error_code::kUnknownMethod,
                      pluginText + " has no method named \"" + methodText + "\""));
    return;
  }
  Json options = Json::object();
  // Absent and null options both count as an empty object.
  if (auto it = message.find("options"); it != message.end() && !it->is_null()) {
    if (!it->is_object()) {
      reply(errorAnswer(id, error_code::kBadOptions, "options must be a JSON object"));
      return;
    }
    options = std::move(*it);
  }
  // The message is the call's from here on: its parts move into it.
  auto call = std::make_shared<PluginCall>(
      id, std::move(pluginText), std::move(methodText), std::move(options), reply,
      [this](const std::string& misuse) { console_.log(misuse); });
  if (runtimeMethod) {
    invokeGuarded(call, [&] { runtimeMethod->run(*call); });
    return;
  }
  // The name is read from the call because methodText has been moved from by now.
  invokeGuarded(call, [&] { registry_[index].invoke(*plugins_[index], call->methodName(), call); });
}

void BridgeRuntime::invokeGuarded(const CallPtr& call, const std::function<void()>& method) {
  std::string what;
  try {
    method();
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "an exception of unknown type";
  }
  // If method "get" of plugin "Store" throws "disk full", the log says "Bridge: Store.get threw
  // disk full" and the page is told "Store.get failed: disk full".
  const std::string name = call->pluginName() + "." + call->methodName();
  console_.log("Bridge: " + name + " threw " + what);
  // A method that resolved before it threw keeps that answer.
  if (!call->isAnswered()) call->fail(error_code::kInternalError, name + " failed: " + what);
}

void BridgeRuntime::notifyListeners(const std::string& pluginName, const std::string& eventName,
                                    const Json& data) {
  Json event{{"plugin", pluginName},
             {"event", eventName},
             {"data", data.is_null() ? Json::object() : data}};
  std::lock_guard lock(transport_mutex_);
  if (events_) events_->send(event);
}

}  // namespace quorel::bridge
