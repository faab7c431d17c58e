/*
 * Turns a text stream into timed calls, one line at a time. A line that is neither blank nor a
 * comment ends up as a call or as a problem, and a bad one doesn't stop the parse, so one pass
 * reports them all. Whether a plugin or method exists is not checked here.
 */
#include "host/cli/script.h"

#include <algorithm>
#include <cmath>

namespace quorel::host {
using bridge::Json;

namespace {
// Fills `call` as it checks and returns an empty string on success; after a failure `call` may be
// half filled and must be dropped.
std::string checkCall(const Json& j, ScriptCall& call) {
  if (!j.is_object()) return "a line must be a JSON object";
  auto at = j.find("at");
  if (at == j.end() || !at->is_number()) return "\"at\" must be a number of seconds";
  call.at = at->get<double>();
  // A NaN would break the ordering that the sort in parseScript needs.
  if (!std::isfinite(call.at) || call.at < 0) return "\"at\" must be zero or more seconds";
  auto plugin = j.find("plugin");
  if (plugin == j.end() || !plugin->is_string()) return "\"plugin\" must be a text";
  auto method = j.find("method");
  if (method == j.end() || !method->is_string()) return "\"method\" must be a text";
  call.plugin = plugin->get<std::string>();
  call.method = method->get<std::string>();
  if (auto options = j.find("options"); options != j.end()) {
    if (!options->is_object()) return "\"options\" must be a JSON object";
    call.options = *options;
  }
  return {};
}
}  // namespace

Script parseScript(std::istream& in) {
  Script script;
  std::string text;
  int lineNumber = 0;
  while (std::getline(in, text)) {
    ++lineNumber;
    auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos || text[first] == '#') continue;
    auto parsed = bridge::parseBoundedJson(text);
    if (parsed.value.is_discarded()) {
      script.problems.push_back({lineNumber, "not valid JSON"});
      continue;
    }
    if (parsed.tooDeep) {
      script.problems.push_back({lineNumber, "arrays and objects may nest at most " +
                                                 std::to_string(bridge::kMaxJsonDepth) + " deep"});
      continue;
    }
    const Json& j = parsed.value;
    ScriptCall call;
    call.line = lineNumber;
    if (auto problem = checkCall(j, call); !problem.empty()) {
      script.problems.push_back({lineNumber, problem});
      continue;
    }
    script.calls.push_back(std::move(call));
  }
  std::stable_sort(script.calls.begin(), script.calls.end(),
                   [](const ScriptCall& a, const ScriptCall& b) { return a.at < b.at; });
  return script;
}

}  // namespace quorel::host
