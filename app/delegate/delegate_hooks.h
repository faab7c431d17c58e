#pragma once

#include "app/application.h"
#include "app/delegate/app_delegate.h"

namespace quorel {

// The work of the subsystems that the application delegate runs at its
// moments: background audio handling on leaving and entering the foreground.
// Launch start-up is empty until consent and app events exist.
AppDelegate::Hooks delegateHooks(Application& app);

}  // namespace quorel
