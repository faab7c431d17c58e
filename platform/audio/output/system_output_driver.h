#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/output/null_driver.h"
#include "platform/audio/output/output_driver.h"

namespace quorel::audio {

// The output of a running app: the first of the machine's sound devices that
// can be opened, in the order given, else the null output, so that the app runs
// on machines without sound. Says once, through `log`, that there is no audio
// device. A device's route changes go on to this driver's route handler; after
// a loss, until a device opens again, the null output is a stand-in
// (onStandIn()).
class SystemOutputDriver final : public OutputDriver {
 public:
  SystemOutputDriver(std::vector<std::unique_ptr<OutputDriver>> devices, AudioLogSink log);
  SystemOutputDriver(std::unique_ptr<OutputDriver> device, AudioLogSink log);
  ~SystemOutputDriver() override;

  std::optional<std::string> start(RenderSource& source, const RenderFormat& wanted) override;
  void stop() override;
  bool isRunning() const override {
    OutputDriver* active = active_.load();
    return active && active->isRunning();
  }
  std::string describe() const override {
    OutputDriver* active = active_.load();
    return active ? active->describe() : "no output";
  }
  void setRouteHandler(RouteHandler handler) override;
  bool onStandIn() const override;
  bool deviceAvailable() override;
  // Every device's watch that it can make.
  std::unique_ptr<ReturnWatch> watchForReturn(std::function<void()> maybeBack) override;

 private:
  void deviceChanged(RouteChange change);

  std::vector<std::unique_ptr<OutputDriver>> devices_;
  NullDriver null_;
  AudioLogSink log_;
  // Read by the watch on the main queue while a bridge call may start.
  std::atomic<OutputDriver*> active_{nullptr};
  bool told_no_device_ = false;
  std::atomic<bool> lost_device_{false};
  std::mutex handler_mutex_;
  RouteHandler on_change_;
};

}  // namespace quorel::audio
