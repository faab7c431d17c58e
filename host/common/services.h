#pragma once

#include <memory>
#include <vector>

#include "host/common/host_options.h"
#include "platform/platform.h"

namespace quorel::host {

enum class TimeMode {
  Virtual,   // one thread, a virtual clock, a manual main queue: deterministic
  Realtime,  // the steady clock, a main-queue thread and a bridge call thread
};

// What an installer gets to make one subsystem's services for an instance: it
// fills in the Platform's pointers and hands ownership to `keep`, which outlives
// the application.
struct ServiceContext {
  const HostOptions& options;
  TimeMode mode;
  Platform& platform;
  std::vector<std::shared_ptr<void>>& keep;
};

// One installer per subsystem, each in its own file.
void installAudioServices(ServiceContext& context);
void installStoreServices(ServiceContext& context);

}  // namespace quorel::host
