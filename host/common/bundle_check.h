#pragma once

#include <optional>
#include <string>

#include "platform/core/outcome.h"
#include "platform/core/paths.h"

namespace quorel::host {

// Whether the bundle holds what a window needs: the page (web/index.html and
// its bridge client). Missing instruments are said when a sound is loaded. Nothing when it does;
// else what is missing, the folder that was tried and how to name another, in one message for the
// user. A host checks before it opens a window, so that a wrong bundle is a clear line, not a blank
// page.
Outcome checkBundle(const Paths& paths);

}  // namespace quorel::host
