/*
 * Builds a backend that plays through the machine's sound drivers or one that renders offline,
 * each with its own new desktop session.
 */
#include "platform/audio/output/audio_backend.h"

#include "platform/audio/output/jack_driver.h"
#include "platform/audio/output/rtaudio_driver.h"
#include "platform/audio/output/system_output_driver.h"

namespace quorel::audio {

std::unique_ptr<AudioBackend> AudioBackend::makeSystem(AudioLogSink log, std::string clientName,
                                                       std::string applicationName) {
  // Must come before clientName is moved into the JACK driver below, after which its content can't
  // be relied on.
  if (applicationName.empty()) applicationName = clientName;
  std::vector<std::unique_ptr<OutputDriver>> devices;
  devices.push_back(std::make_unique<JackDriver>(std::move(clientName)));
  devices.push_back(std::make_unique<RtAudioDriver>(std::move(applicationName)));
  return std::make_unique<AudioBackend>(
      std::make_unique<SystemOutputDriver>(std::move(devices), std::move(log)),
      std::make_unique<DesktopAudioSession>());
}

std::unique_ptr<AudioBackend> AudioBackend::makeOffline(RenderFormat format) {
  // The backend keeps the same format the driver is given, so format() tells callers what was
  // asked for.
  return std::make_unique<AudioBackend>(std::make_unique<OfflineDriver>(format),
                                        std::make_unique<DesktopAudioSession>(), format);
}

}  // namespace quorel::audio
