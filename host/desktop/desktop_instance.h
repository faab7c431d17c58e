#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/common/app_host.h"
#include "host/common/startup_marks.h"
#include "host/desktop/desktop_app.h"
#include "host/desktop/desktop_orientation.h"
#include "host/desktop/desktop_window.h"
#include "host/desktop/gtk_consent_ui.h"
#include "host/desktop/gtk_menu_bar.h"

namespace quorel::host {

// The desktop app while it runs: the instance with the window's own services
// (the consent dialog, the menu bar, the orientation), its one window, and the
// links and files handed to it, which wait until the page is there to take
// them. GTK thread.
class DesktopInstance final : public DesktopRun {
 public:
  struct Options {
    HostOptions host;
    bool pageLink = true;
    // False when the window is only made to be looked at (--dump-menus): the
    // page is then not loaded.
    bool showsWindow = true;
  };

  // Puts the instance together; `extras` are used from here on. Check
  // problem() before showing the window.
  DesktopInstance(const Options& options, DesktopAppExtras& extras);
  ~DesktopInstance() override;
  DesktopInstance(const DesktopInstance&) = delete;
  DesktopInstance& operator=(const DesktopInstance&) = delete;

  // Why the window cannot show the page (a wrong bundle); nothing when it can.
  const std::optional<std::string>& problem() const { return problem_; }

  // The menu bar as GTK holds it.
  bridge::Json dumpMenus() const { return menu_bar_->dump(); }

  // Shows the window in `application` (none: under gtk_main()) as the user
  // left it, and loads the page.
  void show(GtkApplication* application);
  // A link or a file for the page: handed over once the page has loaded.
  // False when the app cannot open it (known only once the page is there:
  // true until then).
  bool handOver(const std::string& url);
  // Raises the window, for a later launch that handed something over.
  void present() { window_->present(); }
  // Quits as the user's Quit does.
  void quit() { window_->quit(); }
  // After the main loop: no call comes in any more, the ones taken finish, and
  // the window's state is kept for the next launch.
  void end();

  AppHost& host() override { return *host_; }
  DesktopWindow& window() override { return *window_; }
  void finish(int status) override {
    status_ = status;
    window_->quit();
  }
  int status() const { return status_; }

 private:
  void pageLoaded();

  DesktopAppExtras& extras_;
  // Set once the host is there: the consent dialog logs through it.
  Console* console_ = nullptr;
  std::shared_ptr<GtkConsentUi> consent_ui_;
  std::shared_ptr<GtkMenuBarService> menu_bar_;
  std::shared_ptr<DesktopOrientationSensor> orientation_;
  std::unique_ptr<AppHost> host_;
  std::unique_ptr<StartupMarks> marks_;
  std::unique_ptr<DesktopWindow> window_;
  std::optional<std::string> problem_;
  std::vector<std::string> waiting_urls_;
  bool shown_ = false;
  bool page_loaded_ = false;
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace quorel::host
