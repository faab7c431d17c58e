/*
 * Keeps the number of the last caught stop signal in one atomic, which the handler writes and
 * stopSignal() reads.
 */
#include "host/common/stop_signals.h"

#include <atomic>
#include <csignal>

namespace quorel::host {

namespace {

std::atomic<int> stop_requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");

void onStopSignal(int signal) {
  // Only a lock-free store: locking, allocating or logging is not allowed in a signal handler.
  stop_requested.store(signal);
}

}  // namespace

void installStopSignals() {
  struct sigaction action {};
  action.sa_handler = &onStopSignal;
  sigemptyset(&action.sa_mask);
  // Once: the next signal has its default action again.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int stopSignal() {
  return stop_requested.load();
}

}  // namespace quorel::host
