#pragma once

#include <memory>

#include "platform/audio/output/null_driver.h"
#include "platform/audio/output/output_driver.h"

namespace quorel::audio {

// The output of a running app: the machine's sound device when one can be
// opened, else the null output, so that the app runs on machines without sound.
// Says once, through `log`, that there is no audio device.
class SystemOutputDriver final : public OutputDriver {
 public:
  SystemOutputDriver(std::unique_ptr<OutputDriver> device, AudioLogSink log);
  ~SystemOutputDriver() override { stop(); }

  std::optional<std::string> start(RenderSource& source, const RenderFormat& wanted) override;
  void stop() override;
  bool isRunning() const override { return active_ && active_->isRunning(); }
  std::string describe() const override { return active_ ? active_->describe() : "no output"; }

 private:
  std::unique_ptr<OutputDriver> device_;
  NullDriver null_;
  AudioLogSink log_;
  OutputDriver* active_ = nullptr;
  bool told_no_device_ = false;
};

}  // namespace quorel::audio
