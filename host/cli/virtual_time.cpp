/*
 * Walks a virtual-mode host's clock from one queue deadline to the next, up to the target time.
 * Realtime hosts have neither pointer used here.
 */
#include "host/cli/virtual_time.h"

#include <algorithm>

namespace quorel::host {

void advanceVirtualTime(AppHost& host, double t, const TimeAdvancedHook& advanced) {
  ManualMainQueue* queue = host.manualQueue();
  VirtualClock* clock = host.virtualClock();
  auto step = [&](double to) {
    if (advanced && to > clock->now()) advanced(clock->now(), to);
    // A deadline already past must not turn the clock back.
    clock->set(std::max(to, clock->now()));
    queue->runPending();
  };
  queue->runPending();
  while (auto next = queue->nextDeadline()) {
    if (*next > t) break;
    step(*next);
  }
  step(t);
}

}  // namespace quorel::host
