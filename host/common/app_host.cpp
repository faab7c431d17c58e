#include "host/common/app_host.h"

#include "app/plugin_registry.h"

namespace quorel::host {

AppHost::AppHost(const HostOptions& options, TimeMode mode, MainQueueFactory makeMainQueue)
    : mode_(mode) {
  if (mode == TimeMode::Virtual) {
    auto clock = std::make_unique<VirtualClock>();
    virtual_clock_ = clock.get();
    auto queue = std::make_unique<ManualMainQueue>(*clock);
    manual_queue_ = queue.get();
    clock_ = std::move(clock);
    main_queue_ = std::move(queue);
    call_thread_ = std::make_unique<InlineExecutor>();
  } else {
    clock_ = std::make_unique<SteadyClock>();
    main_queue_ =
        makeMainQueue ? makeMainQueue(*clock_) : std::make_unique<ThreadMainQueue>(*clock_);
    call_thread_ = std::make_unique<SerialThreadExecutor>();
  }
  Paths paths = resolvePaths(options.paths, processEnvironment(), executableDirectory());
  Platform platform{*clock_, *main_queue_, notifications_, console_, std::move(paths)};
  ServiceContext context{options, mode, platform, services_};
  installStoreServices(context);
  installAudioServices(context);
  application_ = std::make_unique<Application>(std::move(platform));
  runtime_ = std::make_unique<bridge::BridgeRuntime>(*call_thread_, console_);
  runtime_->setPlugins(quorelPlugins(*application_));
}

AppHost::~AppHost() {
  // The call thread and the main queue stop before the plugins and the state
  // their tasks refer to go away.
  call_thread_.reset();
  main_queue_.reset();
  runtime_.reset();
  application_.reset();
}

void AppHost::settle() {
  if (mode_ != TimeMode::Realtime) return;
  static_cast<SerialThreadExecutor&>(*call_thread_).drain();
  if (auto* queue = dynamic_cast<ThreadMainQueue*>(main_queue_.get())) queue->drain();
}

}  // namespace quorel::host
