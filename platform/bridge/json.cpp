#include "platform/bridge/json.h"

namespace quorel::bridge {

namespace {
// How deep arrays and objects nest in `text`, counted outside strings: at
// least as deep as a parse would find them.
int nestingDepth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > deepest) deepest = depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}
}  // namespace

ParsedJson parseBoundedJson(std::string_view text, int maxDepth) {
  // Nearly every message is shallow: a look at its brackets lets the plain
  // parser, several times faster than one that asks at every value, take it.
  if (nestingDepth(text) <= maxDepth) return {Json::parse(text, nullptr, false), false};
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
