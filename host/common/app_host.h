#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/application.h"
#include "app/delegate/app_delegate.h"
#include "app/delegate/lifecycle.h"
#include "host/common/host_options.h"
#include "host/common/notices.h"
#include "host/common/opened_files.h"
#include "host/common/page_channel.h"
#include "host/common/page_device.h"
#include "host/common/page_ui.h"
#include "host/common/services.h"
#include "host/common/store_report.h"
#include "platform/audio/output/route_watch.h"
#include "platform/bridge/runtime.h"
#include "platform/bridge/runtime_delegate_proxy.h"
#include "platform/core/executor.h"
#include "platform/core/main_queue.h"
#include "platform/core/notification_center.h"
#include "platform/ui/window.h"

namespace quorel::host {

// The one place where an instance of the app is put together and owned: clock,
// main queue, call thread, console, notification center, the services, the
// application's state, the bridge runtime with its plugins, the runtime's
// delegate proxy, the application delegate with the hooks of the subsystems,
// the lifecycle mapper and the page channel. Every executable and the tests
// build their instance here; a host adds only its window, its transport (how
// answers and events reach the page) and where the page's state comes from.
class AppHost {
 public:
  // Makes the realtime main queue; a desktop host runs it on its own event loop.
  using MainQueueFactory = std::function<std::unique_ptr<MainQueue>(const Clock&)>;

  struct Settings {
    HostOptions options;
    TimeMode mode = TimeMode::Virtual;
    MainQueueFactory makeMainQueue;  // real time only; default: a thread of its own
    // Run in order; whatever they leave empty gets its null stand-in. Hosts use
    // the machine's own (systemServiceInstallers()); tests hand in theirs.
    std::vector<ServiceInstaller> installers;
    // Paths as they are, instead of resolving them from the flags, the
    // environment and the executable's place (tests).
    std::optional<Paths> paths;
    // Told each delegate callback as it runs (self-tests, diagnostics).
    LifecycleMapper::Trace lifecycleTrace;
  };

  explicit AppHost(Settings settings);
  // The machine's own services.
  AppHost(const HostOptions& options, TimeMode mode, MainQueueFactory makeMainQueue = {});
  ~AppHost();
  AppHost(const AppHost&) = delete;
  AppHost& operator=(const AppHost&) = delete;

  TimeMode mode() const { return mode_; }
  Clock& clock() { return *clock_; }
  MainQueue& mainQueue() { return *main_queue_; }
  Console& console() { return console_; }
  NotificationCenter& notifications() { return notifications_; }
  Application& application() { return *application_; }
  bridge::BridgeRuntime& runtime() { return *runtime_; }
  Executor& callThread() { return *call_thread_; }
  AppDelegate& delegate() { return *delegate_; }
  LifecycleMapper& lifecycle() { return *lifecycle_; }
  PageChannel& pageChannel() { return *page_channel_; }
  // What the page reports of the device (orientation, keyboard, text focus).
  PageDevice& pageDevice() { return *page_device_; }

  // A "quorel:" link or a file handed to the app goes to the page as
  // "appUrlOpen" (through the delegate); a file is also one the page may copy
  // into the caches directory (copyOpenedFile). False when the app cannot
  // open it. Main thread.
  bool openUrl(const std::string& url);

  // Only in virtual mode; null otherwise.
  VirtualClock* virtualClock() { return virtual_clock_; }
  ManualMainQueue* manualQueue() { return manual_queue_; }

  // What a host supplies. The window and the transport must stay until
  // detach(); the transport may be called from any thread.
  void attach(Window* window, bridge::Transport* transport);
  void detach();
  // In a browser no window of ours exists to watch: the page reports whether it
  // is shown and has the focus, and that drives the lifecycle.
  void followPageState();

  // Realtime mode: waits until the call thread and the main queue have nothing
  // due. Virtual mode: nothing to wait for.
  void settle();

 private:
  TimeMode mode_;
  std::unique_ptr<Clock> clock_;
  VirtualClock* virtual_clock_ = nullptr;
  std::unique_ptr<MainQueue> main_queue_;
  ManualMainQueue* manual_queue_ = nullptr;
  std::unique_ptr<MainQueue> midi_delivery_;  // real time only
  std::unique_ptr<Executor> call_thread_;
  Console console_;
  NotificationCenter notifications_;
  // What the services tell the page; they outlive the services that report to them.
  Notices notices_;
  StoreReport stores_;
  Services services_;  // outlive the application
  std::unique_ptr<Application> application_;
  std::unique_ptr<bridge::BridgeRuntime> runtime_;
  std::unique_ptr<bridge::RuntimeDelegateProxy> proxy_;
  std::unique_ptr<AppDelegate> delegate_;
  std::unique_ptr<LifecycleMapper> lifecycle_;
  std::unique_ptr<PageChannel> page_channel_;
  // Turns a lost sound server into route changes and brings the sound back.
  std::unique_ptr<audio::RouteWatch> route_watch_;
  // The page's prompt and wake lock: the services' default, which a host with
  // a window of its own replaces.
  std::shared_ptr<PageUi> page_ui_ = std::make_shared<PageUi>();
  // The page's reports of the device; the orientation sensor unless a host
  // installs one of the machine's own.
  std::shared_ptr<PageDevice> page_device_;
  std::unique_ptr<OpenedFiles> opened_files_;
};

}  // namespace quorel::host
