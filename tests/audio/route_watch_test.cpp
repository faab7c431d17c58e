// The watch over the output, on the virtual clock: a loss becomes a route
// change at once, and a lost output is looked for with back-off until it can
// be opened, when a second route change brings the sound back.

#include "platform/audio/output/route_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/output/audio_session.h"
#include "platform/audio/output/jack_server_watch.h"
#include "platform/core/main_queue.h"
#include "platform/core/notification_center.h"
#include "temp_dir.h"

namespace quorel::testing {
namespace {

// An output whose server stays away for the first `downFor` looks.
class FlakyOutput final : public audio::OutputDriver {
 public:
  FlakyOutput(const Clock& clock, int downFor) : clock_(clock), down_for_(downFor) {}

  std::optional<std::string> start(audio::RenderSource&, const audio::RenderFormat&) override {
    return std::nullopt;
  }
  void stop() override {}
  bool isRunning() const override { return true; }
  std::string describe() const override { return "flaky"; }
  void setRouteHandler(audio::RouteHandler handler) override { handler_ = std::move(handler); }
  bool onStandIn() const override { return stand_in_; }
  bool deviceAvailable() override {
    looks.push_back(clock_.now());
    return up();
  }
  // An output that can hear its server come back, when the test says so.
  bool hearsReturns = false;
  std::unique_ptr<audio::ReturnWatch> watchForReturn(std::function<void()> maybeBack) override {
    if (!hearsReturns) return nullptr;
    maybe_back_ = std::make_shared<std::function<void()>>(std::move(maybeBack));
    struct Watch final : audio::ReturnWatch {
      std::shared_ptr<std::function<void()>> heard;
      ~Watch() override { *heard = nullptr; }
    };
    auto watch = std::make_unique<Watch>();
    watch->heard = maybe_back_;
    return watch;
  }
  // What the server's socket appearing does; false when nobody watches.
  bool serverMadeItsSocket() {
    if (!maybe_back_ || !*maybe_back_) return false;
    (*maybe_back_)();
    return true;
  }

  // What the server's going does: the output tells whoever listens.
  void lose(const std::string& reason) {
    server_gone_ = true;
    if (handler_) handler_({.lost = true, .reason = reason});
  }
  // What a rebuild does: the device when the server is there, else the stand-in.
  void rebuild() { stand_in_ = server_gone_ && !up(); }
  bool hasHandler() const { return static_cast<bool>(handler_); }

  std::vector<double> looks;

 private:
  bool up() const { return static_cast<int>(looks.size()) > down_for_; }

  const Clock& clock_;
  std::shared_ptr<std::function<void()>> maybe_back_;
  int down_for_;
  bool server_gone_ = false;
  bool stand_in_ = false;
  audio::RouteHandler handler_;
};

class Watch : public ::testing::Test {
 protected:
  void make(int downFor) {
    watch.reset();
    center.removeObservers(this);
    output = std::make_unique<FlakyOutput>(clock, downFor);
    center.addObserver(this, std::string(audio::kRouteChangeNotification), nullptr,
                       [this](const Notification&) {
                         ++rebuilds;
                         output->rebuild();
                       });
    watch = std::make_unique<audio::RouteWatch>(
        *output, queue, center, [this](std::string_view line) { lines.emplace_back(line); },
        audio::RetryPolicy{},
        [this](bool lost, const std::string& where) {
          statuses.push_back((lost ? "lost " : "back ") + where);
        });
  }

  VirtualClock clock;
  ManualMainQueue queue{clock};
  NotificationCenter center;
  std::unique_ptr<FlakyOutput> output;
  std::unique_ptr<audio::RouteWatch> watch;
  std::vector<std::string> lines;
  std::vector<std::string> statuses;  // what the page would be told
  int rebuilds = 0;
};

TEST_F(Watch, LooksAgainAfterAQuarterSecondDoublingToASecondUntilTheServerIsBack) {
  struct Case {
    int downFor;
    std::vector<double> looks;
    bool saysStillGone;
  };
  const Case cases[] = {
      {0, {0.25}, false},
      {1, {0.25, 0.75}, false},
      {2, {0.25, 0.75, 1.75}, true},
      {5, {0.25, 0.75, 1.75, 2.75, 3.75, 4.75}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.downFor);
    lines.clear();
    rebuilds = 0;
    make(c.downFor);
    const double t0 = clock.now();

    output->lose("the server shut down");
    EXPECT_EQ(rebuilds, 0) << "only posted from the output's thread";
    queue.runPending();
    EXPECT_EQ(rebuilds, 1) << "the loss is a route change at once";
    queue.runAll(60.0);

    std::vector<double> looks;
    for (double t : output->looks) looks.push_back(t - t0);
    EXPECT_EQ(looks, c.looks);
    EXPECT_EQ(rebuilds, 2) << "one more route change, when the server is back";
    EXPECT_FALSE(output->onStandIn());
    EXPECT_EQ(queue.pendingCount(), 0u) << "no look once the sound is back";
    std::vector<std::string> expected = {"The audio output was lost: the server shut down"};
    if (c.saysStillGone) {
      expected.push_back("The audio output is still gone; looking for it every 1 s");
    }
    expected.push_back("The audio output is back (flaky)");
    EXPECT_EQ(lines, expected) << "one line a series, never one a look";
  }
}

TEST_F(Watch, TellsThatTheSoundIsLostAndWhenItIsBackOnceEach) {
  make(3);
  output->lose("the server shut down");
  queue.runPending();
  EXPECT_EQ(statuses, std::vector<std::string>{"lost flaky"});
  queue.runAll(60.0);
  EXPECT_EQ(statuses, (std::vector<std::string>{"lost flaky", "back flaky"}));
}

TEST_F(Watch, ALossTheRebuildGetsOverNeedsNoSearch) {
  make(-1);  // the server is back before the rebuild opens it
  output->lose("the server restarted");
  queue.runAll(60.0);
  EXPECT_EQ(rebuilds, 1);
  EXPECT_TRUE(output->looks.empty());
  EXPECT_EQ(lines, std::vector<std::string>{"The audio output was lost: the server restarted"});
}

TEST_F(Watch, ASecondLossStartsTheSeriesAfresh) {
  make(4);
  output->lose("first");
  queue.runUntil(0.9);  // looks at 0.25 and 0.75; the next would be at 1.75
  output->lose("second");
  queue.runAll(60.0);
  // The new series looks 0.25, 0.5 and 1 s after its loss; the first series'
  // look due at 1.75 is not made.
  EXPECT_EQ(output->looks, (std::vector<double>{0.25, 0.75, 1.15, 1.65, 2.65}));
  EXPECT_EQ(rebuilds, 3);
}

TEST_F(Watch, AServerHeardComingBackIsLookedForAtOnceAndThenQuicklyUntilItTakesClients) {
  // Three looks find nothing: the server has made its socket but does not
  // take clients yet.
  make(3);
  output->hearsReturns = true;
  output->lose("the server shut down");
  queue.runUntil(0.1);
  EXPECT_TRUE(output->looks.empty());
  ASSERT_TRUE(output->serverMadeItsSocket());
  EXPECT_EQ(output->looks.size(), 0u) << "only posted from the watch's thread";
  queue.runUntil(0.2);
  const std::vector<double> quick = {0.1, 0.11, 0.12, 0.13};
  ASSERT_EQ(output->looks.size(), quick.size());
  for (std::size_t i = 0; i < quick.size(); ++i) EXPECT_NEAR(output->looks[i], quick[i], 1e-9);
  EXPECT_EQ(rebuilds, 2);
  EXPECT_FALSE(output->onStandIn());
  EXPECT_FALSE(output->serverMadeItsSocket()) << "the watch ends once the sound is back";
  queue.runAll(60.0);
  EXPECT_EQ(output->looks.size(), quick.size()) << "no look after the return";
}

TEST_F(Watch, GoneWatchNeitherHearsNorLooks) {
  make(2);
  output->lose("gone");
  queue.runPending();
  watch.reset();
  EXPECT_FALSE(output->hasHandler()) << "the output no longer reports to it";
  queue.runAll(60.0);
  EXPECT_TRUE(output->looks.empty());
  EXPECT_EQ(rebuilds, 1);
}

// The JACK server's socket appearing, on a directory of the test's own.
TEST(ServerSocketWatch, AnEntryWithTheServersPrefixWakesTheWatch) {
  TempDir dir;
  std::mutex mutex;
  std::condition_variable woken;
  int wakes = 0;
  auto watch = audio::JackServerWatch::start(dir.path().string(), "jack_studio_1000_", [&] {
    std::lock_guard lock(mutex);
    ++wakes;
    woken.notify_all();
  });
  ASSERT_TRUE(watch);
  std::ofstream(dir / "jack_other_1000_0") << "";
  std::ofstream(dir / "jack_studio_1000_0") << "";
  std::unique_lock lock(mutex);
  EXPECT_TRUE(woken.wait_for(lock, std::chrono::seconds(5), [&] { return wakes > 0; }));
  lock.unlock();
  watch.reset();
  EXPECT_FALSE(audio::JackServerWatch::start((dir / "missing").string(), "jack_", [] {}))
      << "a directory that cannot be watched gives no watch";
}

}  // namespace
}  // namespace quorel::testing
