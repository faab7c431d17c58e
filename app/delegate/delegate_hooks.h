#pragma once

#include "app/application.h"
#include "app/delegate/app_delegate.h"

namespace quorel {

// The work of the subsystems that the application delegate runs at its
// moments: at launch the screen is kept awake and the app events start;
// background audio handling on leaving and entering the foreground.
AppDelegate::Hooks delegateHooks(Application& app);

}  // namespace quorel
