// The window's focus and visibility turned into the delegate's callbacks, on
// the main queue of a virtual clock.
#include "app/delegate/lifecycle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorel {
namespace {

// Counts the synchronisation requests; holds nothing.
class CountingCloudStore final : public CloudStore {
 public:
  std::optional<std::string> stringForKey(std::string_view) const override { return {}; }
  void setString(std::string_view, std::string_view) override {}
  void remove(std::string_view) override {}
  bool synchronize() override {
    ++synchronized;
    return true;
  }
  std::map<std::string, std::string> dictionaryRepresentation() const override { return {}; }
  int synchronizeCount() const { return synchronized; }
  int synchronized = 0;
};

// Notes what it is handed and answers with `accept`, which a test can turn to false to see a
// refusal travel back.
class FakeProxy final : public ApplicationDelegateProxy {
 public:
  bool openUrl(const std::string& url, const LaunchOptions&) override {
    urls.push_back(url);
    return accept;
  }
  bool continueUserActivity(const UserActivity& activity,
                            RestorationHandler restorationHandler) override {
    activities.push_back(activity.activityType);
    // Runs before the return and whatever `accept` says, so a test can tell the handler's path
    // from the returned answer.
    restorationHandler(std::vector<std::string>{"restored"});
    return accept;
  }
  bool accept = true;
  std::vector<std::string> urls;
  std::vector<std::string> activities;
};

using Trace = std::vector<std::string>;

// The members are declared in the order they need each other: the queue uses the clock, the
// delegate the store and the proxy, and the mapper the delegate, the queue and the trace its
// callback writes to.
struct LifecycleTest : ::testing::Test {
  VirtualClock clock;
  ManualMainQueue queue{clock};
  CountingCloudStore cloud;
  FakeProxy proxy;
  // Raised by the delegate's second and third hooks; the first hook is left empty.
  int backgrounds = 0;
  int foregrounds = 0;
  AppDelegate delegate{
      cloud, proxy, AppDelegate::Hooks{{}, [this] { ++backgrounds; }, [this] { ++foregrounds; }}};
  Trace trace;
  LifecycleMapper mapper{delegate, queue, [this](std::string_view c) { trace.emplace_back(c); }};

  Trace take() {
    // Callbacks are held on the queue until this runs. Swapping the trace out leaves it empty, so
    // the next call returns just what came after this one.
    queue.runPending();
    Trace out;
    out.swap(trace);
    return out;
  }
};

TEST_F(LifecycleTest, LaunchWithTheFocusBecomesActiveAndSynchronises) {
  // The first argument is visibility and the second is focus.
  mapper.launched(true, true);
  EXPECT_TRUE(trace.empty()) << "callbacks wait for the main queue";
  EXPECT_EQ(take(), (Trace{"didFinishLaunchingWithOptions", "applicationDidBecomeActive"}));
  EXPECT_EQ(cloud.synchronizeCount(), 1);
  EXPECT_EQ(mapper.state(), LifecycleMapper::State::Active);
}

TEST_F(LifecycleTest, StepsThroughEveryStateInOrder) {
  mapper.launched(true, false);
  EXPECT_EQ(take(), (Trace{"didFinishLaunchingWithOptions"}));

  struct Step {
    const char* what;
    std::function<void()> input;
    Trace expected;
  };
  // The steps share one mapper, so each starts from the state the one before it left. "Restored"
  // becomes active with no new focus change because the focus was held while hidden; "shown
  // without the focus" stays inactive because it was lost before hiding.
  const std::vector<Step> steps = {
      {"focus", [&] { mapper.focusChanged(true); }, {"applicationDidBecomeActive"}},
      {"focus again", [&] { mapper.focusChanged(true); }, {}},
      {"another window takes the focus",
       [&] { mapper.focusChanged(false); },
       {"applicationWillResignActive"}},
      {"focus back", [&] { mapper.focusChanged(true); }, {"applicationDidBecomeActive"}},
      {"minimised while active",
       [&] { mapper.visibilityChanged(false); },
       {"applicationWillResignActive", "applicationDidEnterBackground"}},
      {"focus while hidden", [&] { mapper.focusChanged(true); }, {}},
      {"restored",
       [&] { mapper.visibilityChanged(true); },
       {"applicationWillEnterForeground", "applicationDidBecomeActive"}},
      {"focus lost, then hidden",
       [&] {
         // Two inputs before the queue runs: the first accounts for resigning, the second for the
         // background, and resigning is not reported again.
         mapper.focusChanged(false);
         mapper.visibilityChanged(false);
       },
       {"applicationWillResignActive", "applicationDidEnterBackground"}},
      {"shown without the focus",
       [&] { mapper.visibilityChanged(true); },
       {"applicationWillEnterForeground"}},
      {"closed", [&] { mapper.terminating(); }, {"applicationWillTerminate"}},
      {"nothing after the end", [&] { mapper.focusChanged(true); }, {}},
  };
  for (const auto& step : steps) {
    step.input();
    EXPECT_EQ(take(), step.expected) << step.what;
  }
  // One for each time it became active: "focus", "focus back" and "restored". The launch had no
  // focus and adds none. The two trips to the background and back give the counts below.
  EXPECT_EQ(cloud.synchronizeCount(), 3);
  EXPECT_EQ(backgrounds, 2);
  EXPECT_EQ(foregrounds, 2);
}

TEST_F(LifecycleTest, HiddenAtLaunchStartsInTheBackground) {
  // Hidden but with the focus: visibility decides the state. The focus is remembered, so showing
  // the window below leads straight to active without a focus change.
  mapper.launched(false, true);
  EXPECT_EQ(take(), (Trace{"didFinishLaunchingWithOptions"}));
  EXPECT_EQ(mapper.state(), LifecycleMapper::State::Background);
  EXPECT_EQ(cloud.synchronizeCount(), 0);
  mapper.visibilityChanged(true);
  EXPECT_EQ(take(), (Trace{"applicationWillEnterForeground", "applicationDidBecomeActive"}));
}

TEST_F(LifecycleTest, BecomingActiveTwiceSynchronisesTwice) {
  mapper.launched(true, true);
  mapper.focusChanged(false);
  mapper.focusChanged(true);
  // The queue runs once, after all three inputs, so this also shows that a loss and return of
  // focus between two runs are not merged away.
  take();
  EXPECT_EQ(cloud.synchronizeCount(), 2);
}

TEST_F(LifecycleTest, ResigningActiveLeavesAudioAlone) {
  mapper.launched(true, true);
  mapper.focusChanged(false);
  // The trace is not needed, but the queue has to run: with the callbacks still waiting, the zeros
  // below would prove nothing.
  take();
  EXPECT_EQ(backgrounds, 0);
  EXPECT_EQ(foregrounds, 0);
}

TEST_F(LifecycleTest, UrlsAndActivitiesGoToTheProxyAndItsAnswerComesBack) {
  EXPECT_TRUE(delegate.openUrl("quorel:song/1", {}));
  proxy.accept = false;
  EXPECT_FALSE(delegate.openUrl("quorel:song/2", {}));
  EXPECT_EQ(proxy.urls, (std::vector<std::string>{"quorel:song/1", "quorel:song/2"}));

  std::optional<std::vector<std::string>> restored;
  // The proxy still refuses here, yet the restored objects must come through: the answer and the
  // handler are separate paths.
  EXPECT_FALSE(delegate.continueUserActivity({"com.example.handoff", {}},
                                             [&](auto objects) { restored = objects; }));
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, std::vector<std::string>{"restored"});
}

TEST_F(LifecycleTest, LaunchWithoutOptionsStillSucceeds) {
  // Starts filled on purpose. Only a hook that really ran and received no options can empty it; an
  // empty start would look the same if the hook were never called.
  std::optional<LaunchOptions> seen = LaunchOptions{{"x", "y"}};
  AppDelegate withStartUp(cloud, proxy,
                          AppDelegate::Hooks{[&](const auto& o) { seen = o; }, {}, {}});
  EXPECT_TRUE(withStartUp.didFinishLaunchingWithOptions(std::nullopt));
  EXPECT_FALSE(seen.has_value());
}

}  // namespace
}  // namespace quorel
