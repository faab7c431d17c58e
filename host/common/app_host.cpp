/*
 * Wires one instance together in dependency order and takes it apart again. The constructor makes
 * the clock, queues and call executor for the time mode, lets the installers fill services_, and
 * only then builds the application on top of them. The runtime, the delegate, the lifecycle mapper
 * and the page channel follow, each using what was made before it. The destructor first stops the
 * sources of work, then frees what that work refers to.
 */
#include "host/common/app_host.h"

#include "app/delegate/app_menu.h"
#include "app/delegate/delegate_hooks.h"
#include "app/playback/playback_status.h"
#include "app/plugin_registry.h"
#include "host/common/user_data.h"
#include "platform/audio/output/audio_backend.h"

namespace quorel::host {

// Leaves the paths empty, so that the constructor below resolves them from the flags, the
// environment and the executable's directory.
AppHost::AppHost(const HostOptions& options, TimeMode mode, MainQueueFactory makeMainQueue)
    : AppHost(
          Settings{options, mode, std::move(makeMainQueue), systemServiceInstallers(), {}, {}}) {}

AppHost::AppHost(Settings settings) : mode_(settings.mode) {
  if (mode_ == TimeMode::Virtual) {
    auto clock = std::make_unique<VirtualClock>();
    // The plain pointers are taken before ownership moves into the base-class members. The queue's
    // reference to the clock stays good too, since moving a unique_ptr does not move the object it
    // owns.
    virtual_clock_ = clock.get();
    auto queue = std::make_unique<ManualMainQueue>(*clock);
    manual_queue_ = queue.get();
    clock_ = std::move(clock);
    main_queue_ = std::move(queue);
    call_thread_ = std::make_unique<InlineExecutor>();
  } else {
    clock_ = std::make_unique<SteadyClock>();
    main_queue_ = settings.makeMainQueue ? settings.makeMainQueue(*clock_)
                                         : std::make_unique<ThreadMainQueue>(*clock_);
    call_thread_ = std::make_unique<SerialThreadExecutor>();
    midi_delivery_ = std::make_unique<ThreadMainQueue>(*clock_);
  }
  // Only real time made a separate delivery queue above. In virtual mode song deliveries share the
  // manual main queue, and so run as the virtual clock is stepped.
  MainQueue& midiDelivery = midi_delivery_ ? *midi_delivery_ : *main_queue_;

  Paths paths = settings.paths
                    ? *settings.paths
                    : resolveInstancePaths(settings.options.paths, processEnvironment(),
                                           executableDirectory(),
                                           [this](std::string_view line) { console_.log(line); });
  page_ui_->answerOn(main_queue_.get());
  // These defaults go in before the installers run, because an installer may read one: the consent
  // installer passes on trackingPrompt as it finds it.
  services_.trackingPrompt = page_ui_;
  services_.idleTimer = page_ui_;
  page_device_ = std::make_shared<PageDevice>(*main_queue_, notifications_);
  services_.orientationSensor = page_device_;
  ServiceContext context{settings.options, mode_,    paths,   notifications_, console_,
                         services_,        notices_, stores_, *main_queue_,   *clock_};
  for (const auto& install : settings.installers) install(context);
  installNullServices(services_);

  // The paths are moved away here, so the code below reads them back through
  // application_->paths().
  application_ = std::make_unique<Application>(makePlatform(
      *clock_, *main_queue_, midiDelivery, notifications_, console_, std::move(paths), services_));
  runtime_ = std::make_unique<bridge::BridgeRuntime>(*call_thread_, console_);
  runtime_->setPlugins(quorelPlugins(*application_));
  proxy_ = std::make_unique<bridge::RuntimeDelegateProxy>(*runtime_);
  delegate_ = std::make_unique<AppDelegate>(application_->platform().cloudStore, *proxy_,
                                            delegateHooks(*application_));
  lifecycle_ = std::make_unique<LifecycleMapper>(*delegate_, *main_queue_,
                                                 std::move(settings.lifecycleTrace));
  page_channel_ =
      std::make_unique<PageChannel>(*runtime_, *call_thread_, application_->paths().caches);
  page_channel_->setNotices(&notices_);
  // The playback status is the base object; the MIDI and store reports are added to it under their
  // own keys.
  page_channel_->setStatusProvider([this] {
    bridge::Json status = playbackStatus(application_->state<PlaybackState>());
    status["midi"] = midiStatus(application_->state<MidiState>());
    status["stores"] = stores_.json();
    return status;
  });
  page_channel_->addRuntimeMethod(
      "pageRequests", [ui = page_ui_](const bridge::Json&) { return ui->pageRequests(); });
  page_channel_->addRuntimeMethod("answerTrackingPrompt", [ui = page_ui_](const bridge::Json& o) {
    return ui->answerTrackingPrompt(o);
  });
  page_device_->addRuntimeMethods(*page_channel_);
  // The method below keeps a plain pointer to this object. It stays valid because the destructor
  // resets the page channel before the remaining members go.
  opened_files_ = std::make_unique<OpenedFiles>(application_->paths().caches);
  page_channel_->addRuntimeMethod(
      "copyOpenedFile",
      [files = opened_files_.get()](const bridge::Json& options) { return files->copy(options); });
  // What the host's own menu bar and sensors deliver, as the platform would.
  Platform& platform = application_->platform();
  buildMenus(platform.menuBar, notifications_);
  platform.orientationSensor.start(
      [this] { notifications_.post(kDeviceOrientationDidChangeNotification); });
  page_channel_->addRuntimeMethod("consentSettings", [this](const bridge::Json&) {
    return consentSettings(application_->platform());
  });
  // The page hears when the sound is lost and when it is back, as describe
  // reports it.
  route_watch_ = std::make_unique<audio::RouteWatch>(
      services_.audio->output(), *main_queue_, notifications_,
      [&console = console_](std::string_view line) { console.log(line); }, audio::RetryPolicy{},
      [ui = page_ui_](bool lost, const std::string& output) {
        ui->audioOutputChanged(lost, output);
      });
}

AppHost::~AppHost() {
  detach();
  // No more losses reported: nothing new reaches the main queue from the output.
  route_watch_.reset();
  // The call thread and the main queue stop before the plugins and the state
  // their tasks refer to go away.
  call_thread_.reset();
  // Song deliveries may hand strummed notes to the main queue: they stop first.
  midi_delivery_.reset();
  main_queue_.reset();
  // From here the order is the reverse of construction: the lifecycle mapper refers to the
  // delegate, the delegate to the proxy, the proxy to the runtime, and the runtime's plugins to
  // the application.
  page_channel_.reset();
  lifecycle_.reset();
  delegate_.reset();
  proxy_.reset();
  runtime_.reset();
  application_.reset();
}

void AppHost::attach(Window* window, bridge::Transport* transport) {
  application_->setWindow(window);
  runtime_->setEventTransport(transport);
  page_ui_->attach(transport);
}

// The destructor calls this as well, so after a host's own detach() the same nulls are simply
// handed over again.
void AppHost::detach() {
  if (runtime_) runtime_->setEventTransport(nullptr);
  page_ui_->attach(nullptr);
  if (application_) application_->setWindow(nullptr);
}

bool AppHost::openUrl(const std::string& url) {
  // Before the page hears of it, which may ask for the copy at once.
  opened_files_->handed(url);
  return delegate_->openUrl(url, {});
}

void AppHost::followPageState() {
  // One report from the page becomes two steps, visibility before focus. The listener uses
  // lifecycle_, which the destructor frees only after the page channel.
  page_channel_->setPageStateListener([this](PageState state) {
    lifecycle_->visibilityChanged(state.visible);
    lifecycle_->focusChanged(state.focused);
  });
}

// The cast holds because the realtime constructor makes no other kind of call thread. The main
// queue is drained last, since song deliveries may hand it notes. A main queue from a host's
// factory that is not a ThreadMainQueue is passed over.
void AppHost::settle() {
  if (mode_ != TimeMode::Realtime) return;
  static_cast<SerialThreadExecutor&>(*call_thread_).drain();
  if (auto* queue = dynamic_cast<ThreadMainQueue*>(midi_delivery_.get())) queue->drain();
  if (auto* queue = dynamic_cast<ThreadMainQueue*>(main_queue_.get())) queue->drain();
}

}  // namespace quorel::host
