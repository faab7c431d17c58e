#pragma once

#include <functional>

#include "host/common/app_host.h"

namespace quorel::host {

// Called as virtual time moves from `from` to `to`, before the tasks due at
// `to` run: how offline work (rendering audio) keeps pace with the clock.
using TimeAdvancedHook = std::function<void(double from, double to)>;

// Moves a virtual-mode host's clock to `t`, running every task of its main
// queue at its own time on the way.
void advanceVirtualTime(AppHost& host, double t, const TimeAdvancedHook& advanced = {});

}  // namespace quorel::host
