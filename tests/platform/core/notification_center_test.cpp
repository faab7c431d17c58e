/*
 * Posts notifications by name, with an optional sender and user info, and checks which observers
 * hear them. Observers can filter on name and on sender, and are removed by id or by owner.
 * Delivery happens inside post(), so an observer can change the list of observers while it is
 * being walked; two tests fix what happens then.
 */
#include "platform/core/notification_center.h"

#include <gtest/gtest.h>

namespace quorel {
namespace {

TEST(NotificationCenter, DeliversByNameAndSenderFilter) {
  NotificationCenter center;
  // These serve as senders by their addresses; their values do not matter.
  int sensor = 0, other = 0;
  std::vector<std::string> heard;
  auto id = center.addObserver(this, "CAPUserShakedDevice", &sensor,
                               [&](const Notification& n) { heard.push_back("filtered:" + n.name); });
  center.addObserver(this, "CAPUserShakedDevice", nullptr,
                     [&](const Notification& n) { heard.push_back("any:" + n.name); });
  center.addObserver(this, std::nullopt, nullptr,
                     [&](const Notification& n) { heard.push_back("all:" + n.name); });

  // The sender is not the one the first observer asked for, so just the other two hear it.
  center.post("CAPUserShakedDevice", &other);
  EXPECT_EQ(heard, (std::vector<std::string>{"any:CAPUserShakedDevice", "all:CAPUserShakedDevice"}));
  heard.clear();
  center.post("CAPUserShakedDevice", &sensor, {{"k", 1}});
  EXPECT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard.front(), "filtered:CAPUserShakedDevice");
  heard.clear();
  center.post("something-else");
  EXPECT_EQ(heard, std::vector<std::string>{"all:something-else"});

  center.removeObserver(id);
  // The filtered observer is gone and the one for all names is not counted under a name, which
  // leaves one.
  EXPECT_EQ(center.observerCount("CAPUserShakedDevice"), 1u);
}

TEST(NotificationCenter, UserInfoReachesTheObserver) {
  NotificationCenter center;
  nlohmann::json seen;
  center.addObserver(this, "quorel-request-chord-animation", nullptr,
                     [&](const Notification& n) { seen = n.userInfo; });
  center.post("quorel-request-chord-animation", nullptr, {{"position", 2.25}});
  EXPECT_EQ(seen, (nlohmann::json{{"position", 2.25}}));
}

TEST(NotificationCenter, RemovalDuringDeliveryStopsLaterObservers) {
  NotificationCenter center;
  std::vector<int> calls;
  // Declared ahead so that the first observer can refer to it; the id is filled in below, before
  // anything is posted.
  NotificationCenter::ObserverId second = 0;
  center.addObserver(this, "n", nullptr, [&](const Notification&) {
    calls.push_back(1);
    center.removeObserver(second);
  });
  second = center.addObserver(this, "n", nullptr, [&](const Notification&) { calls.push_back(2); });
  // The second observer is removed while this post is under way and must not be called any more.
  // The next post removes the same id again, which does nothing.
  center.post("n");
  center.post("n");
  EXPECT_EQ(calls, (std::vector<int>{1, 1}));
}

TEST(NotificationCenter, ObserverMayRemoveItselfAndAddOthersWhileDelivering) {
  NotificationCenter center;
  std::vector<std::string> calls;
  NotificationCenter::ObserverId self = 0;
  self = center.addObserver(this, "n", nullptr, [&](const Notification&) {
    calls.push_back("once");
    center.removeObserver(self);
    // An observer added during delivery does not hear the post under way, but the next one.
    center.addObserver(this, "n", nullptr, [&](const Notification&) { calls.push_back("added"); });
  });
  center.post("n");
  EXPECT_EQ(calls, std::vector<std::string>{"once"});
  center.post("n");
  EXPECT_EQ(calls, (std::vector<std::string>{"once", "added"}));
}

TEST(NotificationCenter, RemoveObserversByOwner) {
  NotificationCenter center;
  int a = 0, b = 0, count = 0;
  center.addObserver(&a, "n", nullptr, [&](const Notification&) { ++count; });
  center.addObserver(&a, "m", nullptr, [&](const Notification&) { ++count; });
  // Adds 10 where the others add 1, so the total tells whose observers ran: 10 means this one once
  // and neither of the two owned by a, whichever name they listened to.
  center.addObserver(&b, "n", nullptr, [&](const Notification&) { count += 10; });
  center.removeObservers(&a);
  center.post("n");
  center.post("m");
  EXPECT_EQ(count, 10);
}

}  // namespace
}  // namespace quorel
