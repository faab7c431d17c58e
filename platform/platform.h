#pragma once

#include "platform/core/clock.h"
#include "platform/core/console.h"
#include "platform/core/main_queue.h"
#include "platform/core/notification_center.h"
#include "platform/core/paths.h"

namespace quorel {

// The services of the system that the app's behaviour runs on. A host fills it
// with real implementations; a test with virtual or in-memory ones. Each service
// is owned by whoever made the Platform and outlives the Application.
struct Platform {
  Clock& clock;
  MainQueue& mainQueue;
  NotificationCenter& notifications;
  Console& console;
  Paths paths;
};

}  // namespace quorel
