#include "platform/audio/output/route_watch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

#include "platform/audio/output/audio_session.h"

namespace quorel::audio {

// What the main queue's tasks hold on to: they may run after the watch is gone
// (before the queue stops), and then do nothing.
struct RouteWatch::Core : std::enable_shared_from_this<Core> {
  Core(OutputDriver& out, MainQueue& q, NotificationCenter& center, AudioLogSink sink,
       RetryPolicy retry, StatusHandler onStatus)
      : output(out),
        queue(q),
        notifications(center),
        log(std::move(sink)),
        policy(retry),
        status(std::move(onStatus)) {}

  OutputDriver& output;
  MainQueue& queue;
  NotificationCenter& notifications;
  AudioLogSink log;
  RetryPolicy policy;
  StatusHandler status;
  std::atomic<bool> closed{false};

  // Main queue only.
  bool searching = false;
  double next_wait = 0.0;
  bool told_still_gone = false;
  std::uint64_t series = 0;  // a loss starts a new one; older tasks see theirs is over
  int quick_looks_left = 0;
  // While searching; also let go by the watch's destructor, off the main queue.
  std::mutex return_watch_mutex;
  std::unique_ptr<ReturnWatch> return_watch;

  void setReturnWatch(std::unique_ptr<ReturnWatch> watch) {
    std::unique_ptr<ReturnWatch> old;
    {
      std::lock_guard lock(return_watch_mutex);
      old = std::exchange(return_watch, std::move(watch));
    }
    // Its thread only posts, so it ends without waiting on anything of ours.
    old.reset();
  }

  void say(const std::string& line) {
    if (log) log(line);
  }

  void changed(const RouteChange& change) {
    if (closed) return;
    say((change.lost ? "The audio output was lost: " : "The audio output moved: ") + change.reason);
    ++series;
    searching = false;
    setReturnWatch(nullptr);
    rebuild();
  }

  // The observers rebuild; if that reached only the stand-in, the search goes on.
  void rebuild() {
    notifications.post(std::string(kRouteChangeNotification), &output);
    if (closed) return;
    if (status) status(output.onStandIn(), output.describe());
    if (!output.onStandIn()) {
      if (searching) say("The audio output is back (" + output.describe() + ")");
      searching = false;
      setReturnWatch(nullptr);
      return;
    }
    if (!searching) {
      searching = true;
      told_still_gone = false;
      next_wait = policy.first;
      quick_looks_left = 0;
      setReturnWatch(output.watchForReturn([weak = weak_from_this(), series = series] {
        // On the watch's thread: only a post.
        if (auto self = weak.lock()) {
          self->queue.async([self, series] { self->maybeBack(series); });
        }
      }));
    }
    schedule();
  }

  // The output heard its device come back: look now, and again shortly while
  // its server gets ready for clients.
  void maybeBack(std::uint64_t of) {
    if (closed || of != series || !searching) return;
    const bool looking = quick_looks_left > 0;
    quick_looks_left = policy.quickLooks;
    if (!looking) quickLook(of);
  }

  void quickLook(std::uint64_t of) {
    if (closed || of != series || !searching) return;
    if (output.deviceAvailable()) {
      quick_looks_left = 0;
      rebuild();
      return;
    }
    if (--quick_looks_left <= 0) return;
    queue.after(policy.quick, [self = shared_from_this(), of] { self->quickLook(of); });
  }

  void schedule() {
    const double wait = next_wait;
    next_wait = std::min(next_wait * 2.0, policy.longest);
    queue.after(wait, [self = shared_from_this(), series = series] { self->look(series); });
  }

  void look(std::uint64_t of) {
    if (closed || of != series || !searching) return;
    if (output.deviceAvailable()) {
      rebuild();
      return;
    }
    // The fast tries are over: from here on one look every `longest` seconds.
    if (!told_still_gone && next_wait >= policy.longest) {
      told_still_gone = true;
      say("The audio output is still gone; looking for it every " + seconds(policy.longest));
    }
    schedule();
  }

  static std::string seconds(double s) {
    const double whole = std::round(s);
    return (whole == s ? std::to_string(static_cast<long long>(whole)) : std::to_string(s)) + " s";
  }
};

RouteWatch::RouteWatch(OutputDriver& output, MainQueue& queue, NotificationCenter& notifications,
                       AudioLogSink log, RetryPolicy policy, StatusHandler status)
    : core_(std::make_shared<Core>(output, queue, notifications, std::move(log), policy,
                                   std::move(status))) {
  output.setRouteHandler([weak = std::weak_ptr<Core>(core_)](RouteChange change) {
    // On the output's own thread: only a post.
    if (auto core = weak.lock()) {
      core->queue.async([core, change = std::move(change)] { core->changed(change); });
    }
  });
}

RouteWatch::~RouteWatch() {
  core_->output.setRouteHandler(nullptr);
  core_->closed = true;
  core_->setReturnWatch(nullptr);
}

}  // namespace quorel::audio
