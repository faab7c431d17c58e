#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "app/delegate/lifecycle.h"
#include "host/common/services.h"

namespace quorel::host {

class AppHost;
class DesktopWindow;

// The desktop app while it runs, as its extras see it: the instance, its
// window, and a way to end it with an exit status. GTK thread.
class DesktopRun {
 public:
  virtual ~DesktopRun() = default;
  virtual AppHost& host() = 0;
  virtual DesktopWindow& window() = 0;
  // Ends the app as quitting does, with `status` as its exit status.
  virtual void finish(int status) = 0;
};

// What a program built on the desktop app adds to it (a test harness that
// checks the window from the inside). The app itself runs with none.
struct DesktopAppExtras {
  // The command line's description, in place of the app's own.
  std::string description;
  // One window per user and stores, a later launch handing over to it. A
  // harness that must never reach a window already open runs on its own.
  bool unique = true;
  // Flags of its own, added before the command line is parsed.
  std::function<void(CLI::App&)> addFlags;
  // Run after the app's own installers: they see, and may wrap, what those
  // installed.
  std::vector<ServiceInstaller> installers;
  // Told each delegate callback as it runs.
  LifecycleMapper::Trace lifecycleTrace;
  // The window is there and the page about to load.
  std::function<void(DesktopRun&)> windowReady;
  // The page has loaded for the first time.
  std::function<void(DesktopRun&)> pageLoaded;
};

// quorel-app: parses the command line and, as the first launch, puts the
// instance together with the window's own services (the consent dialog, the
// menu bar, the orientation), shows the window and runs until it is closed,
// quit, or a signal asks to stop; as a later launch of the same user and
// stores, hands its links and files to the window that is open and ends.
// Returns the exit status.
int runDesktopApp(int argc, char** argv, DesktopAppExtras extras = {});

}  // namespace quorel::host
