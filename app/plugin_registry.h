#pragma once

#include <vector>

#include "app/application.h"
#include "platform/bridge/registration.h"

namespace quorel {

// The six plugins in registry order, each bound to `application`.
std::vector<bridge::PluginRegistration> quorelPlugins(Application& application);

}  // namespace quorel
