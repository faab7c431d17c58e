/*
 * Runs an attempt from the queue and, while it returns false, queues it again at doubled, capped
 * delays: 0.5, 1, 2 and so on to 16, then 30 seconds by default.
 */
#include "platform/store/kept_until_open.h"

#include <algorithm>

namespace quorel {

void retryOnQueue(MainQueue& queue, RetrySchedule schedule, std::function<bool()> attempt) {
  queue.after(schedule.first, [&queue, schedule, attempt = std::move(attempt)] {
    if (attempt()) return;
    RetrySchedule next = schedule;
    next.first = std::min(schedule.first * 2, schedule.longest);
    retryOnQueue(queue, next, attempt);
  });
}

}  // namespace quorel
