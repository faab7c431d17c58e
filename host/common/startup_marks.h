#pragma once

#include <atomic>
#include <string_view>

#include "platform/core/console.h"
#include "platform/core/notification_center.h"

namespace quorel::host {

// The moments of a start-up that a user waits for, each logged once with its
// time since the process was launched: the page's first call (the page is up
// and talks to the app), the instruments loaded, and the page ready for chords
// (the loading window after them has passed):
//   "Start-up: the page's first call 0.412 s after launch"
//   "Start-up: instruments loaded 0.951 s after launch"
//   "Start-up: ready for chords 1.952 s after launch"
class StartupMarks {
 public:
  StartupMarks(Console& console, NotificationCenter& notifications);
  ~StartupMarks();
  StartupMarks(const StartupMarks&) = delete;
  StartupMarks& operator=(const StartupMarks&) = delete;

  // A call came from the page; only the first is marked. Any thread.
  void pageCalled();

  // Seconds since the process was launched (the kernel's start time of it).
  static double sinceLaunch();

 private:
  void mark(std::atomic<bool>& done, std::string_view what);

  Console& console_;
  NotificationCenter& notifications_;
  std::atomic<bool> called_{false};
  std::atomic<bool> loaded_{false};
  std::atomic<bool> ready_{false};
};

}  // namespace quorel::host
