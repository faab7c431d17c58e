#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/audio/output/output_driver.h"
#include "platform/core/main_queue.h"
#include "platform/core/notification_center.h"

namespace quorel::audio {

// How soon, and how often, a lost output is looked for again: the first look
// after `first`, each wait twice the one before, up to `longest`, then every
// `longest` for as long as the output stays away. A look that finds nothing
// costs one refused connection to a socket, so the longest wait is set by how
// soon sound must return once the server is back (within 2 s, with the rebuild),
// not by the cost of looking. An output that hears its server come back (JACK's
// socket) is looked for at once, and then every `quick` seconds up to `quickLooks`
// times, while the server gets ready to take clients.
struct RetryPolicy {
  double first = 0.25;
  double longest = 1.0;
  double quick = 0.01;
  int quickLooks = 50;
};

// Turns what the output says about itself into route changes, on the main
// queue: when the output is lost, or the system's default output moves, it
// posts kRouteChangeNotification (whose observers rebuild the graph onto the
// default); when the rebuild could only reach the stand-in,
// it looks for a device with the policy's back-off, and at once whenever the
// output says its device may be back, and posts again once one can be opened,
// so that sound comes back by itself. It logs the change, once per series that
// the fast tries give up, and the return; never a line per try.
//
// Made and destroyed off the main queue's thread before the queue stops; the
// output and the notification center outlive it.
class RouteWatch {
 public:
  // Hears, on the main queue after each rebuild, whether the sound now goes
  // only to the stand-in (`lost`) and where it goes.
  using StatusHandler = std::function<void(bool lost, const std::string& output)>;

  RouteWatch(OutputDriver& output, MainQueue& queue, NotificationCenter& notifications,
             AudioLogSink log, RetryPolicy policy = {}, StatusHandler status = {});
  ~RouteWatch();
  RouteWatch(const RouteWatch&) = delete;
  RouteWatch& operator=(const RouteWatch&) = delete;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace quorel::audio
