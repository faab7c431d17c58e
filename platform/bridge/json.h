#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace quorel::bridge {

// Options, result objects and event payloads are all JSON values: a string-keyed
// map of texts, numbers, Booleans, lists and nested maps.
using Json = nlohmann::json;

// How deep arrays and objects from outside may nest. Copying, comparing and
// printing a value recurse once per level: a message some ten thousand levels
// deep would overflow the stack of whichever thread touches it.
inline constexpr int kMaxJsonDepth = 256;

struct ParsedJson {
  Json value;            // discarded when the text is not JSON
  bool tooDeep = false;  // nested past the limit; `value` keeps only what lies within it
};

// Parses text from outside (a page's message, a script line). What nests past
// `maxDepth` is dropped while parsing, so nothing that deep is ever built, and
// the result says so: the caller refuses the text, answering with what is left
// (a call's id, say).
ParsedJson parseBoundedJson(std::string_view text, int maxDepth = kMaxJsonDepth);

}  // namespace quorel::bridge
