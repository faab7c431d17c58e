#pragma once

#include <functional>
#include <memory>

#include "app/application.h"
#include "host/common/host_options.h"
#include "host/common/services.h"
#include "platform/bridge/runtime.h"
#include "platform/core/executor.h"
#include "platform/core/main_queue.h"
#include "platform/core/notification_center.h"

namespace quorel::host {

// Everything one running instance of the app consists of, wired together and
// owned in one place: clock, main queue, call thread, console, notification
// center, the application's state and the bridge runtime with its plugins.
class AppHost {
 public:
  // Makes the realtime main queue; a desktop host runs it on its own event loop.
  using MainQueueFactory = std::function<std::unique_ptr<MainQueue>(const Clock&)>;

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

  // Only in virtual mode; null otherwise.
  VirtualClock* virtualClock() { return virtual_clock_; }
  ManualMainQueue* manualQueue() { return manual_queue_; }

  // Realtime mode: waits until the call thread and the main queue have nothing
  // due. Virtual mode: nothing to wait for.
  void settle();

 private:
  TimeMode mode_;
  std::unique_ptr<Clock> clock_;
  VirtualClock* virtual_clock_ = nullptr;
  std::unique_ptr<MainQueue> main_queue_;
  ManualMainQueue* manual_queue_ = nullptr;
  std::unique_ptr<Executor> call_thread_;
  Console console_;
  NotificationCenter notifications_;
  std::vector<std::shared_ptr<void>> services_;  // outlive the application
  std::unique_ptr<Application> application_;
  std::unique_ptr<bridge::BridgeRuntime> runtime_;
};

}  // namespace quorel::host
