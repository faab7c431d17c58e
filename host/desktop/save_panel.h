#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/core/log_line.h"

namespace quorel::host {

// The desktop's save dialog for a copy of `file` (GTK's native file chooser,
// which goes through the desktop portal where one runs), over `parent`. It
// returns at once; when the user accepts, the file is copied where they chose,
// replacing what was there. `log` hears a copy that failed. GTK thread.
void presentSavePanel(GtkWindow* parent, const std::filesystem::path& file, LogLine log);

// GTK 3 asks the desktop portal for its native dialogs only inside a sandbox
// unless told to: where a portal runs on the session bus, tell it, so that the
// save dialog is the desktop's own. Call before GTK starts; it does nothing
// without a session bus or when GTK_USE_PORTAL is already set.
void preferDesktopPortal();

}  // namespace quorel::host
