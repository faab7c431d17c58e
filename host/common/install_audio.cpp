#include "host/common/services.h"

namespace quorel::host {

// The audio backend is not wired in yet: the playback plugin then has no output.
void installAudioServices(ServiceContext&) {}

}  // namespace quorel::host
