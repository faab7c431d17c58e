#pragma once

#include <jack/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/audio/output/output_driver.h"

namespace quorel::audio {

// The output as a client of a running JACK server (never started for us), with
// a stereo pair of ports connected to the server's first playback ports.
//
// libjack directly rather than through RtAudio: when the server goes away,
// RtAudio 5 closes the stream on a thread of its own and tells nobody, so a
// stop racing that thread would close the client twice. Here the server's
// shutdown reaches onLoss() and the client is closed once, by stop().
class JackDriver final : public OutputDriver {
 public:
  explicit JackDriver(std::string clientName = "quorel");
  ~JackDriver() override;
  JackDriver(const JackDriver&) = delete;
  JackDriver& operator=(const JackDriver&) = delete;

  std::optional<std::string> start(RenderSource& source, const RenderFormat& wanted) override;
  void stop() override;
  bool isRunning() const override;
  std::string describe() const override { return "Jack"; }
  void setLossHandler(LossHandler handler) override;
  bool deviceAvailable() override;

 private:
  static int process(jack_nframes_t frames, void* self) noexcept;
  static void shutdown(jack_status_t code, const char* reason, void* self);

  std::string client_name_;
  jack_client_t* client_ = nullptr;
  jack_port_t* ports_[2] = {nullptr, nullptr};
  RenderSource* source_ = nullptr;
  std::uint32_t max_frames_ = 0;
  std::atomic<bool> lost_{false};
  std::mutex handler_mutex_;  // never taken by the render thread
  LossHandler on_loss_;
};

}  // namespace quorel::audio
