#pragma once

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace quorel::host {

// The render's progress on one line that rewrites itself (standard error on
// a terminal).
inline void showRenderProgress(std::ostream& errors, double done, double total) {
  const int percent = static_cast<int>(std::clamp(done / std::max(total, 1e-9), 0.0, 1.0) * 100.0);
  char line[96];
  std::snprintf(line, sizeof line, "\rrendering %3d%% (%.1f of %.1f s)", percent, done, total);
  errors << line << std::flush;
}

}  // namespace quorel::host
