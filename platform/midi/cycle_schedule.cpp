/*
 * Sorts time-stamped messages and turns their due times into frame offsets. push() numbers a
 * message and queues it; on the process side drainQueue() moves it into the sorted pending_, and
 * dropFront() removes what takeCycle() has written.
 */
#include "platform/midi/cycle_schedule.h"

#include <algorithm>
#include <cmath>

namespace quorel::midi {

bool CycleSchedule::push(const ShortMessage& message, double due) noexcept {
  // No time at all: as soon as possible.
  if (std::isnan(due)) due = -INFINITY;
  const Timed timed{message, due, next_order_.fetch_add(1, std::memory_order_relaxed)};
  if (queue_.push(timed)) return true;
  dropped_.fetch_add(1, std::memory_order_relaxed);
  return false;
}

std::int64_t CycleSchedule::offsetIn(const Cycle& cycle, double due) noexcept {
  const double length = cycle.next - cycle.start;
  if (!(length > 0.0) || !std::isfinite(due)) return 0;
  const double frames = static_cast<double>(cycle.frames);
  // With 256 frames and a cycle from 1.0 to 2.0 s, a due time of 0.5 gives -128 + 256 = frame 128,
  // while 1.0 gives 256, past this cycle, so it waits.
  const double position = (due - cycle.start) / length * frames + frames;
  // Far beyond any period: keeps the cast defined.
  if (position >= 2.0 * frames + 1.0) return static_cast<std::int64_t>(2 * cycle.frames + 1);
  const auto offset = static_cast<std::int64_t>(std::llround(position));
  return std::max<std::int64_t>(offset, 0);
}

void CycleSchedule::drainQueue() noexcept {
  while (auto timed = queue_.pop()) {
    if (count_ == pending_.size()) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    insertInOrder(*timed);
  }
}

void CycleSchedule::insertInOrder(const Timed& timed) noexcept {
  // Messages mostly come in time order: search from the back.
  std::size_t at = count_;
  while (at > 0) {
    const Timed& before = pending_[at - 1];
    if (before.due < timed.due || (before.due == timed.due && before.order < timed.order)) break;
    pending_[at] = before;
    --at;
  }
  pending_[at] = timed;
  ++count_;
}

void CycleSchedule::dropFront(std::size_t n) noexcept {
  // std::copy must not start writing inside its source range, so n == 0 returns early; for n > 0
  // the overlapping move towards the front is well defined.
  if (n == 0) return;
  std::copy(pending_.begin() + static_cast<std::ptrdiff_t>(n),
            pending_.begin() + static_cast<std::ptrdiff_t>(count_), pending_.begin());
  count_ -= n;
}

}  // namespace quorel::midi
