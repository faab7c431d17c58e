#pragma once

#include <memory>

#include "platform/core/random.h"
#include "platform/platform.h"

namespace quorel {

// The replaceable services of one instance, owned together: what the host's
// installers made, or what a test hands in. Shared pointers because a test may
// lend a service it keeps (see borrowed()) while an installer gives ownership.
struct Services {
  std::shared_ptr<RandomSource> random;
  std::shared_ptr<audio::AudioBackend> audio;
  std::shared_ptr<LocalDefaults> localDefaults;
  std::shared_ptr<CloudStore> cloudStore;
  std::shared_ptr<DeviceInfoSource> deviceInfo;
};

// A service owned elsewhere, lent for as long as its owner keeps it.
template <class T>
std::shared_ptr<T> borrowed(T& service) {
  return std::shared_ptr<T>(std::shared_ptr<void>(), &service);
}

// Fills every service still missing with its null or in-memory stand-in: an
// offline output that renders only when stepped, stores kept in memory for this
// run, fixed device answers, a seeded random source. Tests start from these;
// hosts use them where a machine has no device for a service.
void installNullServices(Services& services);

// The Platform over a complete set of services.
Platform makePlatform(Clock& clock, MainQueue& mainQueue, MainQueue& midiDelivery,
                      NotificationCenter& notifications,
                      Console& console, Paths paths, Services& services);

}  // namespace quorel
