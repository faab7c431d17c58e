#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace quorel::host {

// What the user should hear of from the page (a damaged store kept aside, a
// store that cannot be opened and is back), one sentence each, in the order
// they arose; `describe` reports them as "notices". Any thread.
class Notices {
 public:
  void add(std::string notice);
  std::vector<std::string> all() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> notices_;
};

}  // namespace quorel::host
