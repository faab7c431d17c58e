#pragma once

#include <memory>

#include "platform/consent/tracking_prompt.h"
#include "platform/core/random.h"
#include "platform/platform.h"

namespace quorel {

// The replaceable services of one instance, owned together: what the host's
// installers made, or what a test hands in. Shared pointers because a test may
// lend a service it keeps (see borrowed()) while an installer gives ownership.
struct Services {
  std::shared_ptr<RandomSource> random;
  std::shared_ptr<audio::AudioBackend> audio;
  std::shared_ptr<midi::MidiManager> midi;
  std::shared_ptr<LocalDefaults> localDefaults;
  std::shared_ptr<CloudStore> cloudStore;
  std::shared_ptr<DeviceInfoSource> deviceInfo;
  // How this host asks the user about tracking; none: nobody can be asked.
  std::shared_ptr<TrackingPrompt> trackingPrompt;
  std::shared_ptr<TrackingAuthorization> trackingAuthorization;
  std::shared_ptr<AppEvents> appEvents;
  std::shared_ptr<IdleTimer> idleTimer;
  std::shared_ptr<OrientationSensor> orientationSensor;
  std::shared_ptr<MenuBar> menuBar;
};

// A service owned elsewhere, lent for as long as its owner keeps it.
template <class T>
std::shared_ptr<T> borrowed(T& service) {
  return std::shared_ptr<T>(std::shared_ptr<void>(), &service);
}

// Fills every service still missing with its null or in-memory stand-in: an
// offline output that renders only when stepped, MIDI ports that lead
// nowhere, stores kept in memory for this run, fixed device answers, a seeded
// random source, a tracking request that asks through the services' prompt and
// remembers the answer for this run, app events with an in-memory outbox, an
// idle timer that keeps nothing awake. Tests start from these; hosts use them
// where a machine has no device for a service. Also an
// orientation sensor that never reads anything and a menu bar nobody sees.
void installNullServices(Services& services);

// The Platform over a complete set of services.
Platform makePlatform(Clock& clock, MainQueue& mainQueue, MainQueue& midiDelivery,
                      NotificationCenter& notifications, Console& console, Paths paths,
                      Services& services);

}  // namespace quorel
