#pragma once

#include <atomic>
#include <string>

namespace quorel {

// The device observers' process-wide state: it outlives a reload of the page,
// so that a page asking again registers nothing twice. The flags are written by
// the set-up methods on the call thread; the two orientation strings are read
// and written only by the orientation handler on the main thread.
struct DeviceObserverState {
  std::atomic<bool> orientationObserverAdded{false};
  std::atomic<bool> shakeObserverAdded{false};
  std::atomic<bool> keyboardObserverAdded{false};
  // "portrait", "left" or "right": the orientation last derived from the
  // device, and the one last sent to the page.
  std::string currentOrientation = "portrait";
  std::string reportedOrientation = "portrait";
};

}  // namespace quorel
