#pragma once

#include <memory>
#include <string>

#include "platform/audio/graph/audio_node.h"
#include "platform/audio/output/audio_session.h"
#include "platform/audio/output/offline_driver.h"
#include "platform/audio/output/output_driver.h"

namespace quorel::audio {

// What a host installs for the app's sound: where the output goes and the
// session. The engine the app builds renders into output().
//
// Threads: made by a service installer before the application starts, and
// kept by the services to the end. The app uses it from the bridge call
// thread and from the thread that posts route changes, always under the
// playback state's engine mutex; the render thread never reaches it, only the
// nodes the engine pulls. Set the latency margin before the engine is made.
class AudioBackend {
 public:
  AudioBackend(std::unique_ptr<OutputDriver> output, std::unique_ptr<AudioSession> session,
               RenderFormat format = {})
      : output_(std::move(output)), session_(std::move(session)), format_(format) {}

  // The machine's sound device (JACK, PulseAudio, ALSA), else the null output.
  // `clientName` is the JACK client's; `applicationName`, what PulseAudio and
  // PipeWire show for the stream (the client's name when empty).
  static std::unique_ptr<AudioBackend> makeSystem(AudioLogSink log,
                                                  std::string clientName = "quorel",
                                                  std::string applicationName = {});
  // Renders only when stepped, into memory and optionally a WAV file.
  static std::unique_ptr<AudioBackend> makeOffline(RenderFormat format = {});

  OutputDriver& output() { return *output_; }
  AudioSession& session() { return *session_; }
  const RenderFormat& format() const { return format_; }
  // What the engine adds to a device period for the delay from a due time to
  // its sound (see AudioEngine); set before the engine is made.
  double latencyMargin() const { return latency_margin_; }
  void setLatencyMargin(double seconds) { latency_margin_ = seconds; }
  // The offline driver when that is where the output goes, else null.
  OfflineDriver* offline() { return dynamic_cast<OfflineDriver*>(output_.get()); }

 private:
  std::unique_ptr<OutputDriver> output_;
  std::unique_ptr<AudioSession> session_;
  RenderFormat format_;
  double latency_margin_ = kLatencyMarginSeconds;
};

}  // namespace quorel::audio
