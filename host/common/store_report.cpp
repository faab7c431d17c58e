/*
 * Collects the availability of the registered stores as JSON, and builds the callbacks through
 * which a store reports trouble to the console and the page. The report asks each store anew on
 * every json() call, so it holds no state that could go stale.
 */
#include "host/common/store_report.h"

#include "host/common/service_installers.h"

namespace quorel::host {

void StoreReport::add(std::string name, std::weak_ptr<const StoreAvailabilitySource> store) {
  std::lock_guard lock(mutex_);
  stores_.emplace_back(std::move(name), std::move(store));
}

bridge::Json StoreReport::json() const {
  // Held while the stores are asked too, so availability() must not call back into this report.
  std::lock_guard lock(mutex_);
  bridge::Json out = bridge::Json::object();
  for (const auto& [name, source] : stores_) {
    auto store = source.lock();
    // A store that has been destroyed is left out, not shown as closed.
    if (!store) continue;
    const StoreAvailability state = store->availability();
    if (state.open) {
      out[name] = {{"open", true}};
    } else {
      out[name] = {{"open", false},
                   {"keptInMemory", state.keptInMemory},
                   {"failedOpens", state.failedOpens},
                   {"error", state.error}};
    }
  }
  return out;
}

StoreWatch watchStore(ServiceContext& context, const std::string& what) {
  Console& console = context.console;
  Notices& notices = context.notices;
  StoreWatch watch;
  watch.what = what;
  // The callbacks refer to the console and the notices, which must outlive the watch; the name is
  // copied.
  watch.log = [&console](std::string_view line) { console.log(line); };
  watch.changed = [&notices, what](const StoreAvailability& state) {
    if (!state.open) {
      notices.add("The " + what + " of this device cannot be opened (" + state.error +
                  "). What is written is kept in memory until the store opens and is saved "
                  "then; if it does not open before the app quits, it is lost.");
    } else {
      notices.add("The " + what +
                  " of this device opened: what was written while it could not be opened is "
                  "saved in it.");
    }
  };
  return watch;
}

}  // namespace quorel::host
