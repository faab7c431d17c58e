#pragma once

#include <vector>

namespace quorel::instruments {

// The metronome's two clicks, woodblock-like, well under 100 ms: the accent
// that starts a bar is higher, brighter and louder than the plain beat.
std::vector<double> accentClick();
std::vector<double> plainClick();

}  // namespace quorel::instruments
