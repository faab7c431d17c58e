// The start-up marks: each moment logged once, in the words the log uses, with
// a time since launch that grows.

#include "host/common/startup_marks.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/playback/playback_state.h"

namespace quorel::host {
namespace {

TEST(StartupMarks, EachMomentIsLoggedOnceWithItsTimeSinceLaunch) {
  Console console;
  CapturedLines lines;
  console.addSink(lines.sink());
  NotificationCenter notifications;
  {
    // The marks live only inside this block, so the notification posted after it finds them gone
    // and must add no line.
    StartupMarks marks(console, notifications);
    marks.pageCalled();
    marks.pageCalled();
    notifications.post(kSoundsLoadedNotification, nullptr, {{"sound", "piano"}, {"loaded", true}});
    notifications.post(kSoundsReadyNotification, nullptr, {{"sound", "piano"}});
    // A second sound, chosen later, is no start-up.
    notifications.post(kSoundsLoadedNotification, nullptr, {{"sound", "e-bass"}, {"loaded", true}});
    notifications.post(kSoundsReadyNotification, nullptr, {{"sound", "e-bass"}});
  }
  notifications.post(kSoundsReadyNotification, nullptr, {{"sound", "piano"}});
  const auto logged = lines.lines();
  // Three lines from seven triggers: the repeated page call, the second sound's two notifications
  // and the one after the block leave no trace.
  ASSERT_EQ(logged.size(), 3u);
  // The first group is the moment's wording and the second its time, with exactly three decimals.
  const std::regex mark(R"(Start-up: (.+) (\d+\.\d{3}) s after launch)");
  const char* moments[] = {"the page's first call", "instruments loaded", "ready for chords"};
  double before = 0.0;
  for (std::size_t i = 0; i < logged.size(); ++i) {
    std::smatch found;
    ASSERT_TRUE(std::regex_match(logged[i], found, mark)) << logged[i];
    EXPECT_EQ(found[1].str(), moments[i]);
    const double at = std::stod(found[2].str());
    // Equal times are allowed, because two moments within the same millisecond print alike.
    EXPECT_GE(at, before) << logged[i];
    EXPECT_LT(at, 600.0) << "since this process started, not since boot";
    before = at;
  }
  EXPECT_GT(StartupMarks::sinceLaunch(), 0.0);
}

}  // namespace
}  // namespace quorel::host
