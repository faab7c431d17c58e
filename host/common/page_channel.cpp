/*
 * Turns message texts from the page into runtime calls and the answers back into text. receive()
 * parses a text, answers a malformed or too deeply nested one itself and hands the rest to the
 * runtime, whose answer goes out through encode(). The constructor registers the runtime service's
 * methods, which is how a call gets to describe(), writeCacheFile() or setPageState(). The page
 * state listener, the notices and the status provider may be left unset; they are checked before
 * use.
 */
#include "host/common/page_channel.h"

#include <system_error>

#include "host/common/base64.h"
#include "platform/bridge/errors.h"
#include "platform/core/atomic_file.h"

namespace quorel::host {

using bridge::BridgeRuntime;
using bridge::Json;

namespace {

// Set, and not null: an option given as null counts as left out.
bool present(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && !it->is_null();
}

// Writes whole or not at all: the bytes go to a hidden file beside the target,
// which is renamed over it, so the plugin that reads the file by its name never
// sees half of it.
}  // namespace

// The registered methods hold a plain pointer to this channel, so it must stay alive for as long
// as the runtime may call them.
PageChannel::PageChannel(BridgeRuntime& runtime, std::filesystem::path caches,
                         bridge::RuntimeMethods hostMethods)
    : runtime_(runtime), caches_(std::move(caches)) {
  bridge::RuntimeMethods methods{
      {"describe", [this](bridge::PluginCall& call) { call.resolve(describe()); }},
      {"writeCacheFile", [this](bridge::PluginCall& call) { writeCacheFile(call); }},
      {"ping", [](bridge::PluginCall& call) { call.resolve(Json::object()); }},
      {"setPageState", [this](bridge::PluginCall& call) { setPageState(call); }},
  };
  for (auto& method : hostMethods) methods.push_back(std::move(method));
  runtime_.setRuntimeMethods(std::move(methods));
}

std::string PageChannel::encode(const Json& message) {
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json PageChannel::describe() const {
  Json methods = Json::array();
  // The list is read back from the runtime, not from the constructor's own table, so the methods
  // the rest of the host brought are in it too.
  for (const auto& method : runtime_.runtimeMethods()) {
    methods.push_back({{"name", method.name}, {"returnType", bridge::kReturnPromise}});
  }
  // Without notices the field is still there, as an empty list; "status" is left out altogether
  // when no provider is set.
  Json out{{"plugins", bridge::describeRegistry(runtime_.registry())},
           {"runtime", {{"plugin", kRuntimePlugin}, {"methods", std::move(methods)}}},
           {"notices", notices_ ? notices_->all() : std::vector<std::string>()}};
  if (status_) out["status"] = status_();
  return out;
}

void PageChannel::receive(std::string_view text, Reply reply) {
  auto parsed = bridge::parseBoundedJson(text);
  Json& message = parsed.value;
  if (message.is_discarded()) {
    // A text that did not parse has no id to give back, so the answer carries null in its place.
    reply(encode(BridgeRuntime::errorAnswer(nullptr, bridge::error_code::kMalformedMessage,
                                            "a call must be one JSON object")));
    return;
  }
  if (parsed.tooDeep) {
    // A list or object as id may be what lost its deeper part: only a plain id
    // is certainly the page's own.
    Json id = message.is_object() ? message.value("id", Json()) : Json();
    if (id.is_structured()) id = nullptr;
    reply(encode(BridgeRuntime::errorAnswer(id, bridge::error_code::kMalformedMessage,
                                            "a call may nest arrays and objects at most " +
                                                std::to_string(bridge::kMaxJsonDepth) + " deep")));
    return;
  }
  // The message is moved away here and must not be read afterwards. The reply moves into the
  // callback, which keeps it until the answer comes, even if this function has returned by then.
  runtime_.dispatch(std::move(message),
                    [reply = std::move(reply)](const Json& answer) { reply(encode(answer)); });
}

// The state starts from its defaults at every call, so a key left out means true, not its earlier
// value: {"focused": false} alone tells the listener visible true, focused false. A value of the
// wrong type ends the call before the listener hears anything.
void PageChannel::setPageState(bridge::PluginCall& call) {
  PageState state;
  for (auto [key, field] : {std::pair{"visible", &state.visible}, {"focused", &state.focused}}) {
    if (!present(call.options(), key)) continue;
    auto value = call.getBool(key);
    if (!value) {
      call.fail(bridge::error_code::kBadOptions, std::string("\"") + key + "\" must be a Boolean");
      return;
    }
    *field = *value;
  }
  if (page_state_) page_state_(state);
  call.resolve();
}

void PageChannel::writeCacheFile(bridge::PluginCall& call) {
  auto name = call.getString("name");
  // The name is joined to the caches directory below, so this check must come before any path is
  // built: a separator or ".." could lead out of it.
  if (!name || !isPlainFileName(*name)) {
    call.fail(runtime_error::kBadFileName,
              "\"name\" must be a plain file name, without a path separator or \"..\"");
    return;
  }
  // The bytes go to a temporary file whose name is longer than the target's.
  if (name->size() > kMaxCacheFileNameBytes) {
    call.fail(runtime_error::kBadFileName,
              "\"name\" must be at most " + std::to_string(kMaxCacheFileNameBytes) + " bytes long");
    return;
  }
  auto data = call.getString("data");
  if (!data) {
    call.fail(runtime_error::kBadData, "\"data\" must be a text");
    return;
  }
  std::string encoding = "utf8";
  // An encoding left out or null means utf8, while one of another type is an error; hence the
  // separate question whether it is there.
  if (present(call.options(), "encoding")) {
    auto given = call.getString("encoding");
    if (!given) {
      call.fail(bridge::error_code::kBadOptions, "\"encoding\" must be a text");
      return;
    }
    encoding = std::move(*given);
  }
  std::string bytes;
  if (encoding == "base64") {
    // Decoding comes before anything touches the disk, so bad base64 leaves an earlier file of
    // that name as it was.
    auto decoded = decodeBase64(*data);
    if (!decoded) {
      call.fail(runtime_error::kBadData, "bad base64");
      return;
    }
    bytes = std::move(*decoded);
  } else if (encoding == "utf8") {
    bytes = std::move(*data);
  } else {
    call.fail(runtime_error::kBadData, "\"encoding\" is \"utf8\" or \"base64\"");
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(caches_, ec);
  if (!writeFileAtomically(caches_ / *name, bytes).ok()) {
    call.fail(runtime_error::kWriteFailed, "could not write " + *name);
    return;
  }
  // The count is of the bytes written, not of the text received: base64 "aGk=" has four characters
  // and reports 2.
  call.resolve(Json{{"name", *name}, {"bytes", bytes.size()}});
}

}  // namespace quorel::host
