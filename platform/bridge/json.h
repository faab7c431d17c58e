#pragma once

#include <nlohmann/json.hpp>

namespace quorel::bridge {

// Options, result objects and event payloads are all JSON values: a string-keyed
// map of texts, numbers, Booleans, lists and nested maps.
using Json = nlohmann::json;

}  // namespace quorel::bridge
