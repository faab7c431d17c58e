#include "platform/bridge/json.h"

namespace quorel::bridge {

ParsedJson parseBoundedJson(std::string_view text, int maxDepth) {
  // The parser keeps its own stack on the heap; only the values it builds
  // could be deep, and the callback stops them at the limit.
  bool tooDeep = false;
  Json::parser_callback_t keep = [&](int depth, Json::parse_event_t event, Json&) {
    const bool opens =
        event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && depth >= maxDepth) {
      tooDeep = true;
      return false;
    }
    return true;
  };
  ParsedJson parsed;
  parsed.value = Json::parse(text, keep, /*allow_exceptions=*/false);
  parsed.tooDeep = tooDeep && !parsed.value.is_discarded();
  return parsed;
}

}  // namespace quorel::bridge
