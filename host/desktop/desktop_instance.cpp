#include "host/desktop/desktop_instance.h"

#include <iostream>

#include "host/common/bundle_check.h"
#include "host/common/user_data.h"
#include "host/desktop/glib_main_queue.h"
#include "host/desktop/window_state.h"

namespace quorel::host {

DesktopInstance::DesktopInstance(const Options& options, DesktopAppExtras& extras)
    : extras_(extras),
      consent_ui_(std::make_shared<GtkConsentUi>([this](std::string_view line) {
        if (console_) console_->log(line);
      })),
      menu_bar_(std::make_shared<GtkMenuBarService>()),
      orientation_(std::make_shared<DesktopOrientationSensor>()) {
  // The folders first, to check the bundle before anything is opened or shown.
  const Paths paths = resolveInstancePaths(
      options.host.paths, processEnvironment(), executableDirectory(),
      [](std::string_view line) { std::cerr << "quorel-app: " << line << '\n'; });
  problem_ = checkBundle(paths);
  if (problem_) return;
  const auto extensions = options.pageLink ? webProcessExtensionDirectory(executableDirectory())
                                           : std::filesystem::path();
  window_ = std::make_unique<DesktopWindow>(paths.webRoot(), paths.icons(), extensions);
  // The page process takes a while to start and to ask for the page: it
  // starts now, while the rest of the app is put together. Nothing reaches
  // the app from it before the main loop runs again.
  if (options.showsWindow) window_->startLoading();

  AppHost::Settings settings;
  settings.paths = paths;
  settings.options = options.host;
  settings.mode = TimeMode::Realtime;
  settings.makeMainQueue = [](const Clock& clock) {
    return std::make_unique<GlibMainQueue>(clock);
  };
  // The dialog and the idle inhibit replace the page's prompt and wake lock;
  // they go in first, so that the tracking request asks through the dialog.
  settings.installers = systemServiceInstallers();
  settings.installers.insert(settings.installers.begin(), GtkConsentUi::installer(consent_ui_));
  // The menu bar and the orientation are the window's, not the page's.
  settings.installers.push_back(
      [menuBar = menu_bar_, orientation = orientation_](ServiceContext& context) {
        context.services.menuBar = menuBar;
        context.services.orientationSensor = orientation;
      });
  for (auto& install : extras_.installers) settings.installers.push_back(std::move(install));
  settings.lifecycleTrace = std::move(extras_.lifecycleTrace);
  host_ = std::make_unique<AppHost>(std::move(settings));
  marks_ = std::make_unique<StartupMarks>(host_->console(), host_->notifications());
  window_->connect(host_->pageChannel(), host_->lifecycle(), host_->mainQueue());
  host_->attach(window_.get(), window_.get());
  menu_bar_->addWindowEntries({{"Close window", 'w', [this] { window_->quit(); }},
                               {"Quit", 'q', [this] { window_->quit(); }}});
  menu_bar_->attach(
      window_->window(), [device = &host_->pageDevice()] { return device->textFocused(); },
      [view = window_->view()](const std::string& command) {
        // The web view's own editing commands: its key bindings know no undo.
        const char* editing = command == "undo"        ? WEBKIT_EDITING_COMMAND_UNDO
                              : command == "redo"      ? WEBKIT_EDITING_COMMAND_REDO
                              : command == "copyChord" ? WEBKIT_EDITING_COMMAND_COPY
                                                       : WEBKIT_EDITING_COMMAND_PASTE;
        webkit_web_view_execute_editing_command(view, editing);
      });
  orientation_->watchWindow(window_->window());
  console_ = &host_->console();
  if (!window_->pageLinkProblem().empty()) {
    console_->log("quorel-app: " + window_->pageLinkProblem() +
                  "; calls go through the web view's messages");
  }
  window_->setLog([console = console_](std::string_view line) { console->log(line); });
  consent_ui_->setWindow(window_->window());
  if (auto kept = loadWindowState(windowStateFile(paths.state))) window_->restoreState(*kept);
  window_->setPageLoaded([this] { pageLoaded(); });
  window_->setFirstCall([marks = marks_.get()] { marks->pageCalled(); });
}

DesktopInstance::~DesktopInstance() {
  end();
  // The window goes before the host whose channel and queue it uses.
  window_.reset();
  marks_.reset();
  host_.reset();
}

void DesktopInstance::show(GtkApplication* application) {
  if (extras_.windowReady) extras_.windowReady(*this);
  if (application) {
    window_->attachToApplication(application);
    consent_ui_->setApplication(application);
  }
  shown_ = true;
  window_->show();
}

bool DesktopInstance::handOver(const std::string& url) {
  if (!page_loaded_) {
    // A flood of launches does not make the list grow without end.
    if (waiting_urls_.size() < 256) waiting_urls_.push_back(url);
    return true;
  }
  return host_->openUrl(url);
}

void DesktopInstance::pageLoaded() {
  // Reloads load the page again; what waited goes to the first load only.
  if (page_loaded_) return;
  page_loaded_ = true;
  for (const auto& url : waiting_urls_) {
    if (!host_->openUrl(url)) std::cerr << "quorel-app: cannot open " << url << '\n';
  }
  waiting_urls_.clear();
  if (extras_.pageLoaded) extras_.pageLoaded(*this);
}

void DesktopInstance::end() {
  if (ended_ || !host_) return;
  ended_ = true;
  if (window_) window_->closePageLink();
  if (window_ && shown_) {
    if (!saveWindowState(windowStateFile(host_->application().paths().state), window_->state())) {
      host_->console().log("quorel-app: the window's size could not be kept for the next launch");
    }
  }
  host_->detach();
  // Calls still on the call thread finish before the window they answer
  // through goes away, and their answers, handed to the main queue, are given
  // (the loop that would have run them has stopped).
  host_->settle();
  if (auto* queue = dynamic_cast<GlibMainQueue*>(&host_->mainQueue())) queue->runDue();
}

}  // namespace quorel::host
