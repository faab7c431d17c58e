#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/output/default_sink_watch.h"
#include "platform/audio/output/output_driver.h"

class RtAudio;

namespace quorel::audio {

// The machine's sound output through RtAudio: PulseAudio (or PipeWire's
// PulseAudio service), then ALSA's default device. start() fails with the
// reasons when neither can be opened. On PulseAudio it plays to the server's
// default output and tells its route handler when another device becomes the
// default.
class RtAudioDriver final : public OutputDriver {
 public:
  explicit RtAudioDriver(std::string clientName = "quorel");
  ~RtAudioDriver() override;

  Outcome start(RenderSource& source, const RenderFormat& wanted) override;
  void stop() override;
  bool isRunning() const override;
  std::string describe() const override { return api_name_.empty() ? "no output" : api_name_; }
  void setRouteHandler(RouteHandler handler) override;

 private:
  static int callback(void* output, void* input, unsigned int frames, double streamTime,
                      unsigned int status, void* user);

  std::string client_name_;
  std::unique_ptr<RtAudio> audio_;
  std::string api_name_;
  RenderSource* source_ = nullptr;
  std::unique_ptr<DefaultSinkWatch> default_watch_;  // while the stream is on PulseAudio
  std::mutex handler_mutex_;                         // the watch's thread calls the handler
  RouteHandler on_change_;
};

}  // namespace quorel::audio
