#pragma once

namespace quorel {

// The host's main window as the app's behaviour sees it: held, never made or
// driven by the application. Views, overlays and menus hang off it as they
// arrive.
class Window {
 public:
  virtual ~Window() = default;
};

}  // namespace quorel
