/*
 * Plays through the first output in a list that starts, and through the null output when none
 * does. start() leaves its choice in the atomic active_, which stop() empties. Devices report
 * route changes through handlers installed at construction; deviceChanged() notes a loss and
 * passes the change on, and that note together with active_ decides onStandIn().
 */
#include "platform/audio/output/system_output_driver.h"

namespace quorel::audio {

SystemOutputDriver::SystemOutputDriver(std::vector<std::unique_ptr<OutputDriver>> devices,
                                       AudioLogSink log)
    : devices_(std::move(devices)), log_(std::move(log)) {
  for (auto& device : devices_) {
    if (device)
      device->setRouteHandler([this](RouteChange change) { deviceChanged(std::move(change)); });
  }
}

SystemOutputDriver::SystemOutputDriver(std::unique_ptr<OutputDriver> device, AudioLogSink log)
    : SystemOutputDriver(
          [&] {
            // Filled with push_back because an initializer list copies its elements and a
            // unique_ptr cannot be copied.
            std::vector<std::unique_ptr<OutputDriver>> devices;
            devices.push_back(std::move(device));
            return devices;
          }(),
          std::move(log)) {}

SystemOutputDriver::~SystemOutputDriver() {
  stop();
  // The devices may still report from their own threads until told not to.
  for (auto& device : devices_) {
    if (device) device->setRouteHandler(nullptr);
  }
}

std::optional<std::string> SystemOutputDriver::start(RenderSource& source,
                                                     const RenderFormat& wanted) {
  // A null output that reports itself running also ends the call here, so the devices are then
  // tried again only after stop().
  if (isRunning()) return std::nullopt;
  stop();
  std::string reasons;
  for (auto& device : devices_) {
    if (!device) continue;
    auto error = device->start(source, wanted);
    if (!error) {
      active_.store(device.get());
      lost_device_.store(false, std::memory_order_release);
      return std::nullopt;
    }
    reasons += (reasons.empty() ? "" : "; ") + *error;
  }
  // told_no_device_ is never reset, so later failed starts stay quiet.
  if (!told_no_device_ && log_) {
    log_(reasons.empty() ? std::string("No audio device, the sound goes nowhere")
                         : "No audio device, the sound goes nowhere: " + reasons);
  }
  told_no_device_ = true;
  active_.store(&null_);
  return null_.start(source, wanted);
}

void SystemOutputDriver::stop() {
  if (OutputDriver* active = active_.exchange(nullptr)) active->stop();
}

void SystemOutputDriver::setRouteHandler(RouteHandler handler) {
  std::lock_guard lock(handler_mutex_);
  on_change_ = std::move(handler);
}

void SystemOutputDriver::deviceChanged(RouteChange change) {
  if (change.lost) lost_device_.store(true, std::memory_order_release);
  // The handler runs with the mutex held, so it must not call setRouteHandler() on this driver,
  // which would lock the same mutex again.
  std::lock_guard lock(handler_mutex_);
  if (on_change_) on_change_(std::move(change));
}

bool SystemOutputDriver::onStandIn() const {
  return lost_device_.load(std::memory_order_acquire) && active_.load() == &null_;
}

bool SystemOutputDriver::deviceAvailable() {
  for (auto& device : devices_) {
    if (device && device->deviceAvailable()) return true;
  }
  return false;
}

}  // namespace quorel::audio

namespace quorel::audio {

namespace {
struct Watches final : ReturnWatch {
  std::vector<std::unique_ptr<ReturnWatch>> each;
};
}  // namespace

std::unique_ptr<ReturnWatch> SystemOutputDriver::watchForReturn(std::function<void()> maybeBack) {
  auto watches = std::make_unique<Watches>();
  for (auto& device : devices_) {
    if (!device) continue;
    // Every device gets its own copy of maybeBack, so more than one of them may call it.
    if (auto watch = device->watchForReturn(maybeBack)) watches->each.push_back(std::move(watch));
  }
  if (watches->each.empty()) return nullptr;
  return watches;
}

}  // namespace quorel::audio
