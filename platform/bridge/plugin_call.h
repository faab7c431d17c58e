#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bridge/json.h"

namespace quorel::bridge {

// One call from the page: its options, and the one answer it takes. Shared,
// because a method may answer later from another thread (a delayed task, a
// platform completion).
class PluginCall {
 public:
  // Receives the finished wire message of the answer.
  using Responder = std::function<void(const Json& message)>;
  // Told about a second answer, which is dropped.
  using MisuseReporter = std::function<void(const std::string& description)>;

  PluginCall(Json callId, std::string pluginName, std::string methodName, Json options,
             Responder responder, MisuseReporter misuse = {});

  const Json& callId() const { return call_id_; }
  const std::string& pluginName() const { return plugin_name_; }
  const std::string& methodName() const { return method_name_; }

  // Typed reads: the value when the key holds one of that kind, else nothing.
  std::optional<std::string> getString(std::string_view key) const;
  std::optional<bool> getBool(std::string_view key) const;
  // Nothing for a number with a fraction or outside the range of int.
  std::optional<int> getInt(std::string_view key) const;
  std::optional<double> getDouble(std::string_view key) const;
  // The whole decoded option object.
  const Json& options() const { return options_; }

  void resolve();
  void resolve(Json result);
  // The runtime's own error answer; plugins use it only for methods that are not
  // built yet.
  void failNotImplemented();
  // An error answer with one of the runtime's codes (bridge/errors.h). For the
  // runtime and its own service; a plugin answers so only a call that lacks an
  // option it cannot do without (BAD_OPTIONS), and otherwise resolves.
  void fail(const std::string& code, const std::string& message);

  bool isAnswered() const { return answered_.load(std::memory_order_acquire); }

 private:
  const Json* find(std::string_view key) const;
  void answer(Json message);

  Json call_id_;
  std::string plugin_name_;
  std::string method_name_;
  Json options_;
  Responder responder_;
  MisuseReporter misuse_;
  std::atomic<bool> answered_{false};
};

using CallPtr = std::shared_ptr<PluginCall>;

}  // namespace quorel::bridge
