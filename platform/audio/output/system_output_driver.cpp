#include "platform/audio/output/system_output_driver.h"

namespace quorel::audio {

SystemOutputDriver::SystemOutputDriver(std::unique_ptr<OutputDriver> device, AudioLogSink log)
    : device_(std::move(device)), log_(std::move(log)) {}

std::optional<std::string> SystemOutputDriver::start(RenderSource& source,
                                                     const RenderFormat& wanted) {
  if (isRunning()) return std::nullopt;
  if (device_) {
    auto error = device_->start(source, wanted);
    if (!error) {
      active_ = device_.get();
      return std::nullopt;
    }
    if (!told_no_device_ && log_) {
      log_("No audio device, the sound goes nowhere: " + *error);
    }
  } else if (!told_no_device_ && log_) {
    log_("No audio device, the sound goes nowhere");
  }
  told_no_device_ = true;
  active_ = &null_;
  return null_.start(source, wanted);
}

void SystemOutputDriver::stop() {
  if (active_) active_->stop();
  active_ = nullptr;
}

}  // namespace quorel::audio
