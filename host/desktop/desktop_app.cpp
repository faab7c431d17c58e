#include "host/desktop/desktop_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/common/app_host.h"
#include "host/common/bundle_check.h"
#include "host/common/host_options.h"
#include "host/desktop/desktop_orientation.h"
#include "host/desktop/desktop_window.h"
#include "host/desktop/glib_main_queue.h"
#include "host/desktop/gtk_consent_ui.h"
#include "host/desktop/gtk_menu_bar.h"
#include "host/desktop/save_panel.h"

namespace quorel::host {

namespace {

// Tells scripts/run.sh to fall back to the browser host.
constexpr int kNoDisplay = 3;

// A signal's request to end the app, for the window once there is one. GTK
// thread.
struct StopRequest {
  DesktopWindow* window = nullptr;
  bool requested = false;

  static gboolean heard(gpointer data) {
    auto* stop = static_cast<StopRequest*>(data);
    stop->requested = true;
    if (stop->window) stop->window->quit();
    return G_SOURCE_CONTINUE;
  }
};

class Run final : public DesktopRun {
 public:
  Run(AppHost& host, DesktopWindow& window) : host_(host), window_(window) {}
  AppHost& host() override { return host_; }
  DesktopWindow& window() override { return window_; }
  void finish(int status) override {
    status_ = status;
    window_.quit();
  }
  int status() const { return status_; }

 private:
  AppHost& host_;
  DesktopWindow& window_;
  int status_ = 0;
};

}  // namespace

int runDesktopApp(int argc, char** argv, DesktopAppExtras extras) {
  CLI::App cli(extras.description.empty()
                   ? "The desktop app: one window whose page reaches the native side through the "
                     "bridge."
                   : extras.description,
               "quorel-app");
  HostOptions options;
  addCommonFlags(cli, options);
  std::vector<std::string> urls;
  bool noPageLink = false;
  cli.add_flag("--no-page-link", noPageLink,
               "talk to the page through the web view's own messages only");
  bool dumpMenus = false;
  cli.add_flag("--dump-menus", dumpMenus, "print the window's menu bar as JSON and quit");
  if (extras.addFlags) extras.addFlags(cli);
  cli.add_option("url", urls, "quorel: links or files to open")->transform(urlOrFileArgument());
  if (auto status = parseCommandLine(cli, argc, argv)) return *status;

  preferDesktopPortal();
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "quorel-app: no display; quorel-host serves the same page to a browser\n";
    return kNoDisplay;
  }

  // SIGTERM and SIGINT end the app as closing its window does, so that the
  // stores, the page link's folder and the audio client close on the way out.
  // Heard from here on; one that comes before the window is there ends the
  // app as soon as it is.
  StopRequest stop;
  const guint onTerm = g_unix_signal_add(SIGTERM, &StopRequest::heard, &stop);
  const guint onInt = g_unix_signal_add(SIGINT, &StopRequest::heard, &stop);
  struct RemoveSources {
    guint term, interrupt;
    ~RemoveSources() {
      g_source_remove(term);
      g_source_remove(interrupt);
    }
  } removeSources{onTerm, onInt};

  AppHost::Settings settings;
  settings.options = options;
  settings.mode = TimeMode::Realtime;
  settings.makeMainQueue = [](const Clock& clock) {
    return std::make_unique<GlibMainQueue>(clock);
  };
  // The dialog and the idle inhibit replace the page's prompt and wake lock;
  // they go in first, so that the tracking request asks through the dialog.
  Console* console = nullptr;
  auto consentUi = std::make_shared<GtkConsentUi>([&console](std::string_view line) {
    if (console) console->log(line);
  });
  settings.installers = systemServiceInstallers();
  settings.installers.insert(settings.installers.begin(), GtkConsentUi::installer(consentUi));
  // The menu bar and the orientation are the window's, not the page's.
  auto menuBar = std::make_shared<GtkMenuBarService>();
  auto orientation = std::make_shared<DesktopOrientationSensor>();
  settings.installers.push_back([menuBar, orientation](ServiceContext& context) {
    context.services.menuBar = menuBar;
    context.services.orientationSensor = orientation;
  });
  for (auto& install : extras.installers) settings.installers.push_back(std::move(install));
  settings.lifecycleTrace = std::move(extras.lifecycleTrace);
  AppHost host(std::move(settings));
  if (auto problem = checkBundle(host.application().paths())) {
    std::cerr << "quorel-app: " << *problem << '\n';
    return 1;
  }
  const auto extensions =
      noPageLink ? std::filesystem::path() : webProcessExtensionDirectory(executableDirectory());
  DesktopWindow window(host.pageChannel(), host.lifecycle(), host.mainQueue(),
                       host.application().paths().webRoot(), host.application().paths().icons(),
                       extensions);
  host.attach(&window, &window);
  menuBar->attach(
      window.window(), [device = &host.pageDevice()] { return device->textFocused(); },
      [view = window.view()](const std::string& command) {
        // The web view's own editing commands: its key bindings know no undo.
        const char* editing = command == "undo"        ? WEBKIT_EDITING_COMMAND_UNDO
                              : command == "redo"      ? WEBKIT_EDITING_COMMAND_REDO
                              : command == "copyChord" ? WEBKIT_EDITING_COMMAND_COPY
                                                       : WEBKIT_EDITING_COMMAND_PASTE;
        webkit_web_view_execute_editing_command(view, editing);
      });
  orientation->watchWindow(window.window());
  if (dumpMenus) {
    std::cout << menuBar->dump().dump(2) << '\n';
    host.detach();
    return 0;
  }
  console = &host.console();
  if (!window.pageLinkProblem().empty()) {
    host.console().log("quorel-app: " + window.pageLinkProblem() +
                       "; calls go through the web view's messages");
  }
  window.setLog([&host](std::string_view line) { host.console().log(line); });
  consentUi->setWindow(window.window());

  Run run(host, window);
  if (extras.windowReady) extras.windowReady(run);
  bool started = false;
  window.setPageLoaded([&] {
    if (started) return;
    started = true;
    // URLs handed over at launch go to the page once it is there to take them.
    for (const auto& url : urls) {
      if (!host.delegate().openUrl(url, {})) std::cerr << "quorel-app: cannot open " << url << '\n';
    }
    if (extras.pageLoaded) extras.pageLoaded(run);
  });
  stop.window = &window;
  if (stop.requested) window.quit();
  window.show();
  gtk_main();
  stop.window = nullptr;

  // No call comes in any more, then the ones taken finish.
  window.closePageLink();
  host.detach();
  // Calls still on the call thread finish before the window they answer
  // through goes away.
  host.settle();
  return run.status();
}

}  // namespace quorel::host
