/*
 * Two time sources in seconds: one measured from its own construction, the other a stored number
 * that moves only forward.
 */
#include "platform/core/clock.h"

#include <chrono>

namespace quorel {
namespace {
long long steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

SteadyClock::SteadyClock() : origin_ns_(steadyNanoseconds()) {}

double SteadyClock::now() const {
  return static_cast<double>(steadyNanoseconds() - origin_ns_) * 1e-9;
}

void VirtualClock::set(double t) {
  double current = now_.load(std::memory_order_acquire);
  // A failed exchange reloads current, so a later time set by another thread ends the loop.
  while (t > current && !now_.compare_exchange_weak(current, t, std::memory_order_acq_rel)) {
  }
}

}  // namespace quorel
