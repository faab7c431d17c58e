#pragma once

#include <cmath>
#include <cstdio>
#include <ostream>

namespace quorel::host {

// A rendered file is written in 32-bit floats, so a passage louder than full
// scale is kept whole rather than clipped. Says so when it happened, since a
// player or a conversion to 16 bits would clip it unless the level is lowered.
inline void sayPeakAboveFullScale(std::ostream& errors, float peak) {
  if (!(peak > 1.0f)) return;
  char line[200];
  std::snprintf(line, sizeof line,
                "quorel: the loudest sample is %.1f dB above full scale; the float file keeps "
                "it whole: lower the level by that much before converting it to 16 or 24 bits\n",
                20.0 * std::log10(static_cast<double>(peak)));
  errors << line;
}

}  // namespace quorel::host
