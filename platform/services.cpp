#include "platform/services.h"

#include <stdexcept>

#include "platform/appevents/local_app_events.h"
#include "platform/audio/output/audio_backend.h"
#include "platform/consent/prompted_tracking_authorization.h"
#include "platform/midi/midi_manager.h"
#include "platform/store/cloud_store.h"
#include "platform/store/device_info.h"
#include "platform/store/local_defaults.h"
#include "platform/ui/device_events.h"
#include "platform/ui/idle_timer.h"
#include "platform/ui/menu.h"

namespace quorel {

// Only empty slots are filled, so services already chosen stay, and a second call changes nothing.
void installNullServices(Services& services) {
  if (!services.random) services.random = std::make_shared<SeededRandom>();
  if (!services.audio) services.audio = audio::AudioBackend::makeOffline();
  if (!services.midi) services.midi = std::make_shared<midi::NullMidiManager>();
  if (!services.localDefaults) services.localDefaults = std::make_shared<MemoryLocalDefaults>();
  if (!services.cloudStore) services.cloudStore = std::make_shared<MemoryCloudStore>();
  if (!services.deviceInfo) {
    services.deviceInfo = std::make_shared<FixedDeviceInfo>("localhost", "PC", std::nullopt);
  }
  if (!services.trackingAuthorization) {
    services.trackingAuthorization =
        std::make_shared<PromptedTrackingAuthorization>(services.trackingPrompt);
  }
  if (!services.appEvents) {
    services.appEvents = std::make_shared<LocalAppEvents>(makeMemoryAppEventsStore());
  }
  if (!services.idleTimer) services.idleTimer = std::make_shared<NullIdleTimer>();
  if (!services.orientationSensor) {
    services.orientationSensor = std::make_shared<NullOrientationSensor>();
  }
  if (!services.menuBar) services.menuBar = std::make_shared<HeadlessMenuBar>();
}

Platform makePlatform(Clock& clock, MainQueue& mainQueue, MainQueue& midiDelivery,
                      NotificationCenter& notifications, Console& console, Paths paths,
                      Services& services) {
  // Every pointer dereferenced below is tested here, so a forgotten service ends in an exception
  // rather than a null dereference. A slot added to the list below needs its test here as well.
  if (!services.random || !services.audio || !services.midi || !services.localDefaults ||
      !services.cloudStore || !services.deviceInfo || !services.trackingAuthorization ||
      !services.appEvents || !services.idleTimer || !services.orientationSensor ||
      !services.menuBar) {
    throw std::logic_error("a service is missing: install the null services first");
  }
  // The values are matched by position, so their order has to follow Platform's. The services are
  // passed as objects, not as shared pointers, so this call hands over no share in their
  // ownership.
  return Platform{clock,
                  mainQueue,
                  midiDelivery,
                  notifications,
                  console,
                  std::move(paths),
                  *services.random,
                  *services.audio,
                  *services.midi,
                  *services.localDefaults,
                  *services.cloudStore,
                  *services.deviceInfo,
                  *services.trackingAuthorization,
                  *services.appEvents,
                  *services.idleTimer,
                  *services.orientationSensor,
                  *services.menuBar};
}

}  // namespace quorel
