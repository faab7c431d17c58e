#pragma once

#include <istream>
#include <string>
#include <vector>

#include "platform/bridge/json.h"

namespace quorel::host {

// One timed bridge call of a script: {"at": seconds, "plugin", "method", "options"}.
struct ScriptCall {
  int line = 0;
  double at = 0.0;
  std::string plugin;
  std::string method;
  bridge::Json options = bridge::Json::object();
};

struct ScriptProblem {
  int line = 0;
  std::string message;
};

struct Script {
  std::vector<ScriptCall> calls;  // in time order; equal times keep file order
  std::vector<ScriptProblem> problems;
};

// One JSON object per line; blank lines and lines starting with '#' are skipped.
Script parseScript(std::istream& in);

}  // namespace quorel::host
