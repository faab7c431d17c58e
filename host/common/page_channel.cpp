#include "host/common/page_channel.h"

#include <algorithm>
#include <system_error>

#include "host/common/base64.h"
#include "platform/bridge/errors.h"
#include "platform/core/atomic_file.h"

namespace quorel::host {

using bridge::BridgeRuntime;
using bridge::Json;

namespace {

const Json& runtimeMethods() {
  static const Json methods = Json::array({
      {{"name", "describe"}, {"returnType", "promise"}},
      {{"name", "writeCacheFile"}, {"returnType", "promise"}},
      {{"name", "ping"}, {"returnType", "promise"}},
      {{"name", "setPageState"}, {"returnType", "promise"}},
  });
  return methods;
}

}  // namespace

PageChannel::PageChannel(BridgeRuntime& runtime, Executor& callThread, std::filesystem::path caches)
    : runtime_(runtime), call_thread_(callThread), caches_(std::move(caches)) {}

std::string PageChannel::encode(const Json& message) {
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json PageChannel::describe() const {
  Json methods = runtimeMethods();
  for (const auto& [name, method] : extra_methods_) {
    methods.push_back({{"name", name}, {"returnType", "promise"}});
  }
  return Json{{"plugins", bridge::describeRegistry(runtime_.registry())},
              {"runtime", {{"plugin", kRuntimePlugin}, {"methods", std::move(methods)}}}};
}

void PageChannel::receive(std::string_view text, Reply reply) {
  Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) {
    reply(encode(BridgeRuntime::errorAnswer(nullptr, bridge::error_code::kMalformedMessage,
                                            "a call must be one JSON object")));
    return;
  }
  if (message.is_object()) {
    auto plugin = message.find("plugin");
    if (plugin != message.end() && plugin->is_string() && *plugin == kRuntimePlugin) {
      call_thread_.post([this, message = std::move(message), reply = std::move(reply)] {
        runtimeCall(message, reply);
      });
      return;
    }
  }
  runtime_.dispatch(std::move(message),
                    [reply = std::move(reply)](const Json& answer) { reply(encode(answer)); });
}

void PageChannel::runtimeCall(const Json& message, const Reply& reply) {
  const Json id = message.value("id", Json());
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) {
    reply(
        encode(BridgeRuntime::errorAnswer(id, bridge::error_code::kMalformedMessage,
                                          "a call needs a text \"plugin\" and a text \"method\"")));
    return;
  }
  Json options = Json::object();
  if (auto it = message.find("options"); it != message.end() && !it->is_null()) {
    if (!it->is_object()) {
      reply(encode(BridgeRuntime::errorAnswer(id, bridge::error_code::kBadOptions,
                                              "options must be a JSON object")));
      return;
    }
    options = *it;
  }
  const auto& name = method->get_ref<const std::string&>();
  if (name == "ping") {
    reply(encode(Json{{"id", id}, {"result", Json::object()}}));
  } else if (name == "describe") {
    reply(encode(Json{{"id", id}, {"result", describe()}}));
  } else if (name == "writeCacheFile") {
    reply(encode(writeCacheFile(id, options)));
  } else if (name == "setPageState") {
    PageState state;
    state.visible = options.value("visible", true);
    state.focused = options.value("focused", true);
    if (page_state_) page_state_(state);
    reply(encode(Json{{"id", id}}));
  } else if (auto extra = std::find_if(extra_methods_.begin(), extra_methods_.end(),
                                       [&name](const auto& m) { return m.first == name; });
             extra != extra_methods_.end()) {
    reply(encode(Json{{"id", id}, {"result", extra->second(options)}}));
  } else {
    reply(encode(BridgeRuntime::errorAnswer(
        id, bridge::error_code::kUnknownMethod,
        std::string(kRuntimePlugin) + " has no method named \"" + name + "\"")));
  }
}

// Writes whole or not at all: the bytes go to a hidden file beside the target,
// which is renamed over it, so the plugin that reads the file by its name never
// sees half of it.
Json PageChannel::writeCacheFile(const Json& id, const Json& options) {
  auto name = options.find("name");
  auto data = options.find("data");
  if (name == options.end() || !name->is_string() ||
      !isPlainFileName(name->get_ref<const std::string&>())) {
    return BridgeRuntime::errorAnswer(
        id, runtime_error::kBadFileName,
        "\"name\" must be a plain file name, without a path separator or \"..\"");
  }
  if (data == options.end() || !data->is_string()) {
    return BridgeRuntime::errorAnswer(id, runtime_error::kBadData, "\"data\" must be a text");
  }
  const std::string encoding = options.value("encoding", std::string("utf8"));
  std::string bytes;
  if (encoding == "base64") {
    auto decoded = decodeBase64(data->get_ref<const std::string&>());
    if (!decoded) return BridgeRuntime::errorAnswer(id, runtime_error::kBadData, "bad base64");
    bytes = std::move(*decoded);
  } else if (encoding == "utf8") {
    bytes = data->get_ref<const std::string&>();
  } else {
    return BridgeRuntime::errorAnswer(id, runtime_error::kBadData,
                                      "\"encoding\" is \"utf8\" or \"base64\"");
  }
  const std::string fileName = name->get_ref<const std::string&>();
  const auto target = caches_ / fileName;
  std::error_code ec;
  std::filesystem::create_directories(caches_, ec);
  if (!writeFileAtomically(target, bytes).ok()) {
    return BridgeRuntime::errorAnswer(id, runtime_error::kWriteFailed,
                                      "could not write " + fileName);
  }
  return Json{{"id", id}, {"result", {{"name", fileName}, {"bytes", bytes.size()}}}};
}

}  // namespace quorel::host
