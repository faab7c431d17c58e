#include "platform/audio/output/route_watch.h"

#include <algorithm>
#include <atomic>
#include <cmath>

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

  void say(const std::string& line) {
    if (log) log(line);
  }

  void changed(const RouteChange& change) {
    if (closed) return;
    say((change.lost ? "The audio output was lost: " : "The audio output moved: ") +
        change.reason);
    ++series;
    searching = false;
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
      return;
    }
    if (!searching) {
      searching = true;
      told_still_gone = false;
      next_wait = policy.first;
    }
    schedule();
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
}

}  // namespace quorel::audio
