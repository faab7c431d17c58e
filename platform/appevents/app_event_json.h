#pragma once

#include <nlohmann/json.hpp>

#include "platform/appevents/app_events.h"

namespace quorel {

// One outbox entry as `quorel events` prints it: sequence, name, time, the two
// settings and, for a launch, its options.
nlohmann::ordered_json appEventJson(const AppEvent& event);

}  // namespace quorel
