#pragma once

#include "platform/core/clock.h"
#include "platform/core/console.h"
#include "platform/core/main_queue.h"
#include "platform/core/notification_center.h"
#include "platform/core/paths.h"
#include "platform/core/random.h"

namespace quorel {

namespace audio {
class AudioBackend;
}
namespace midi {
class MidiManager;
}
class LocalDefaults;
class CloudStore;
class DeviceInfoSource;
class TrackingAuthorization;
class AppEvents;
class IdleTimer;
class OrientationSensor;
class MenuBar;

// The services of the system that the app's behaviour runs on. A host fills it
// with real implementations; a test with virtual or in-memory ones; where a
// machine lacks a device, a null one stands in (see services.h). Every service
// is owned by whoever made the Platform and outlives the Application.
struct Platform {
  Clock& clock;
  MainQueue& mainQueue;
  // Where a song's MIDI is delivered: a timer queue on a thread of its own in
  // real time; on the virtual clock the main queue itself.
  MainQueue& midiDelivery;
  NotificationCenter& notifications;
  Console& console;
  Paths paths;
  RandomSource& random;

  audio::AudioBackend& audio;
  midi::MidiManager& midi;
  LocalDefaults& localDefaults;
  CloudStore& cloudStore;
  DeviceInfoSource& deviceInfo;

  TrackingAuthorization& trackingAuthorization;
  AppEvents& appEvents;
  IdleTimer& idleTimer;

  // Device and menu events: where the orientation comes from, and the menu bar.
  OrientationSensor& orientationSensor;
  MenuBar& menuBar;
};

}  // namespace quorel
