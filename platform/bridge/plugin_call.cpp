/*
 * Holds one bridge call: typed reading of its options, and its answer. The getters return nothing
 * both for a missing key and for a value of the wrong type, so callers cannot tell the two apart.
 * Every way of answering builds a message with the call's id and goes through answer(), which
 * passes on the first and drops the rest.
 */
#include "platform/bridge/plugin_call.h"

#include <cmath>
#include <limits>

#include "platform/bridge/errors.h"

namespace quorel::bridge {

// Options that are not an object become an empty one, so every key then reads as missing.
PluginCall::PluginCall(Json callId, std::string pluginName, std::string methodName, Json options,
                       Responder responder, MisuseReporter misuse)
    : call_id_(std::move(callId)),
      plugin_name_(std::move(pluginName)),
      method_name_(std::move(methodName)),
      options_(options.is_object() ? std::move(options) : Json::object()),
      responder_(std::move(responder)),
      misuse_(std::move(misuse)) {}

// The pointer leads into options_, so it must not be kept beyond the call's life.
const Json* PluginCall::find(std::string_view key) const {
  auto it = options_.find(key);
  return it == options_.end() ? nullptr : &*it;
}

std::optional<std::string> PluginCall::getString(std::string_view key) const {
  const Json* value = find(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> PluginCall::getBool(std::string_view key) const {
  const Json* value = find(key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<int> PluginCall::getInt(std::string_view key) const {
  const Json* value = find(key);
  if (!value) return std::nullopt;
  if (value->is_number_integer()) {
    // Unsigned values are checked in their own type: read as signed, 18446744073709551615 would
    // turn into -1 and pass the range check.
    if (value->is_number_unsigned()) {
      auto v = value->get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
      return static_cast<int>(v);
    }
    auto v = value->get<std::int64_t>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
      return std::nullopt;
    }
    return static_cast<int>(v);
  }
  if (value->is_number_float()) {
    double v = value->get<double>();
    // A whole number written as a float is accepted, so 3.0 gives 3 while 3.5 gives nothing. The
    // range is checked before the cast, which is undefined for values an int cannot hold.
    if (!std::isfinite(v) || std::trunc(v) != v) return std::nullopt;
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
      return std::nullopt;
    }
    return static_cast<int>(v);
  }
  return std::nullopt;
}

std::optional<double> PluginCall::getDouble(std::string_view key) const {
  const Json* value = find(key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

void PluginCall::resolve() { answer(Json{{"id", call_id_}}); }

void PluginCall::resolve(Json result) {
  answer(Json{{"id", call_id_}, {"result", std::move(result)}});
}

void PluginCall::failNotImplemented() {
  fail(error_code::kNotImplemented, plugin_name_ + "." + method_name_ + " is not implemented yet");
}

void PluginCall::fail(const std::string& code, const std::string& message) {
  answer(Json{{"id", call_id_}, {"error", {{"code", code}, {"message", message}}}});
}

void PluginCall::answer(Json message) {
  // The exchange lets exactly one of several threads through. The flag is set before the responder
  // runs, so a call whose responder throws still counts as answered.
  if (answered_.exchange(true, std::memory_order_acq_rel)) {
    if (misuse_) {
      misuse_("Bridge: " + plugin_name_ + "." + method_name_ +
              " answered twice; the second answer was dropped");
    }
    return;
  }
  if (responder_) responder_(message);
}

}  // namespace quorel::bridge
