#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/bridge/json.h"
#include "platform/store/kept_until_open.h"

namespace quorel::host {

struct ServiceContext;

// Whether each store is open, for `describe` ("status" → "stores"): {"open":
// true}, or while it is not, how many entries are kept in memory, how often the
// open failed and why. Any thread.
class StoreReport {
 public:
  // `name` as the page reads it ("localDefaults"); the report does not keep
  // the store alive.
  void add(std::string name, std::weak_ptr<const StoreAvailabilitySource> store);
  bridge::Json json() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::weak_ptr<const StoreAvailabilitySource>>> stores_;
};

// How the host hears of a store that cannot be opened: the console has the
// details, and the page a notice once when it cannot be opened and again when
// it is back. `what` names the store in both ("local defaults").
StoreWatch watchStore(ServiceContext& context, const std::string& what);

}  // namespace quorel::host
