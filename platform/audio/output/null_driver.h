#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "platform/audio/output/output_driver.h"

namespace quorel::audio {

// Pulls the graph in real time on a thread of its own and throws the audio
// away: where the sound goes when the machine has no audio device, so that
// everything else (timing, levels, voices) behaves as with a device.
class NullDriver final : public OutputDriver {
 public:
  NullDriver() = default;
  ~NullDriver() override { stop(); }

  Outcome start(RenderSource& source, const RenderFormat& wanted) override;
  void stop() override;
  bool isRunning() const override { return thread_.joinable(); }
  std::string describe() const override { return "null output"; }

 private:
  void run(RenderSource& source, RenderFormat format);

  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::vector<float> left_, right_;
};

}  // namespace quorel::audio
