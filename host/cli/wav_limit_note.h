#pragma once

#include <cmath>
#include <cstdio>
#include <ostream>

#include "platform/audio/output/offline_driver.h"

namespace quorel::host {

// A rendered file never clips: where the engine's sum passes -1 dBFS, the
// file's limiter turns it down. Says so when it happened and by how much, so
// that whoever wants the passage unlimited knows to lower a level.
inline void sayWhereTheFileWasLimited(std::ostream& errors, const audio::OfflineDriver& renderer) {
  if (!(renderer.wavLeastGain() < 1.0f)) return;
  char line[240];
  std::snprintf(line, sizeof line,
                "quorel: the loudest passage reached %+.1f dBFS; the file's limiter turned it "
                "down by up to %.1f dB to -1 dBFS instead of clipping it\n",
                20.0 * std::log10(static_cast<double>(renderer.wavInputPeak())),
                -20.0 * std::log10(static_cast<double>(renderer.wavLeastGain())));
  errors << line;
}

}  // namespace quorel::host
