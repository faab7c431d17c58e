/*
 * Logs how long after the process launch each start-up moment came. The launch time comes from the
 * kernel and the current time from the boot-time clock, so the two can be subtracted. The page's
 * first call arrives through pageCalled(), the other two moments as notifications, and mark() lets
 * each through once.
 */
#include "host/common/startup_marks.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/playback/playback_state.h"

namespace quorel::host {

namespace {

// When the kernel started this process, in seconds of the boot-time clock:
// field 22 of /proc/self/stat, in clock ticks. Read once.
double launchTime() {
  static const double launched = [] {
    std::ifstream in("/proc/self/stat");
    std::string stat;
    std::getline(in, stat);
    // The command's name, in parentheses, may hold spaces: count from after it.
    const auto end = stat.rfind(')');
    if (end == std::string::npos) return -1.0;
    // Skips the parenthesis and the space after it, so the first word read is field 3.
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    // Fields 3 to 21, then the start time.
    for (int i = 3; i <= 21 && fields >> field; ++i) {
    }
    unsigned long long ticks = 0;
    if (!(fields >> ticks)) return -1.0;
    // With 100 ticks a second, 12345 ticks become 123.45 seconds.
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }();
  return launched;
}

double bootClock() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

StartupMarks::StartupMarks(Console& console, NotificationCenter& notifications)
    : console_(console), notifications_(notifications) {
  // Reads and keeps the start time now, so later marks need no file access.
  launchTime();
  notifications_.addObserver(this, std::string(kSoundsLoadedNotification), nullptr,
                             [this](const Notification&) { mark(loaded_, "instruments loaded"); });
  notifications_.addObserver(this, std::string(kSoundsReadyNotification), nullptr,
                             [this](const Notification&) { mark(ready_, "ready for chords"); });
}

StartupMarks::~StartupMarks() {
  // The observers capture this object, so they must go before it does.
  notifications_.removeObservers(this);
}

void StartupMarks::pageCalled() {
  // A cheap way out for every later call; the exchange in mark() decides between calls that race.
  if (called_.load(std::memory_order_relaxed)) return;
  mark(called_, "the page's first call");
}

double StartupMarks::sinceLaunch() {
  const double launched = launchTime();
  // An unreadable start time (-1) gives 0 rather than the time since boot.
  return launched < 0 ? 0.0 : bootClock() - launched;
}

void StartupMarks::mark(std::atomic<bool>& done, std::string_view what) {
  if (done.exchange(true)) return;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", sinceLaunch());
  console_.log("Start-up: " + std::string(what) + " " + seconds + " s after launch");
}

}  // namespace quorel::host
