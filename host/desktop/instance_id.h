#pragma once

#include <string>

#include "host/common/host_options.h"
#include "platform/core/paths.h"

namespace quorel::host {

// The name under which the desktop app is one window on the session bus.
// Launches of one user's app share it: the second hands its links and files to
// the first. A launch on stores and a device of its own (--device, a data,
// config or cache folder chosen by flag or variable) is another instance, a
// device beside the first, and gets a name of its own, the same for every
// launch on those stores.
std::string applicationIdFor(const HostOptions& options, const EnvironmentLookup& env,
                             const Paths& paths);

}  // namespace quorel::host
