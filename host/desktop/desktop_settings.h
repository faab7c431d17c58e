#pragma once

namespace quorel::host {

// Opens the desktop's settings without waiting for them: the first settings
// program of a known desktop found on the PATH. False when there is none or
// it could not be started.
bool openDesktopSettings();

}  // namespace quorel::host
