#pragma once

#include "platform/core/clock.h"
#include "platform/core/console.h"
#include "platform/core/main_queue.h"
#include "platform/core/notification_center.h"
#include "platform/core/paths.h"

namespace quorel {

namespace audio {
class AudioBackend;
}
class LocalDefaults;
class CloudStore;
class DeviceInfoSource;
class MidiManager;

// The services of the system that the app's behaviour runs on. A host fills it
// with real implementations; a test with virtual or in-memory ones. Each service
// is owned by whoever made the Platform and outlives the Application.
struct Platform {
  Clock& clock;
  MainQueue& mainQueue;
  NotificationCenter& notifications;
  Console& console;
  Paths paths;

  // Services of the subsystems, filled in by the host (or a test) before the
  // first call. Owned elsewhere; null where a host has none.
  audio::AudioBackend* audio = nullptr;
  LocalDefaults* localDefaults = nullptr;
  CloudStore* cloudStore = nullptr;
  DeviceInfoSource* deviceInfo = nullptr;
  MidiManager* midi = nullptr;
};

}  // namespace quorel
