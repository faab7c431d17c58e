#include "host/common/host_options.h"

#include <functional>
#include <iostream>
#include <map>

namespace quorel::host {

ParsedOptions parseHostOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  auto& o = parsed.options;
  const std::map<std::string, std::function<void(const std::string&)>> withValue = {
      {"--bundle", [&](const std::string& v) { o.paths.bundle = v; }},
      {"--cache-dir", [&](const std::string& v) { o.paths.caches = v; }},
      {"--data-dir", [&](const std::string& v) { o.paths.data = v; }},
      {"--config-dir", [&](const std::string& v) { o.paths.config = v; }},
      {"--device", [&](const std::string& v) { o.device = v; }},
      {"--cloud-folder", [&](const std::string& v) { o.cloudFolder = v; }},
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name = arg;
    std::optional<std::string> inlineValue;
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    auto it = withValue.find(name);
    if (it == withValue.end()) {
      o.rest.push_back(arg);
      continue;
    }
    if (inlineValue) {
      it->second(*inlineValue);
    } else if (i + 1 < args.size()) {
      it->second(args[++i]);
    } else {
      parsed.error = name + " needs a value";
      return parsed;
    }
  }
  return parsed;
}

int usageError(std::string_view program, std::string_view usage, std::string_view problem) {
  if (!problem.empty()) std::cerr << program << ": " << problem << '\n';
  std::cerr << usage << kCommonFlagsUsage;
  return 2;
}

}  // namespace quorel::host
