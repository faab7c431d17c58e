#include "platform/audio/output/audio_backend.h"

#include "platform/audio/output/rtaudio_driver.h"
#include "platform/audio/output/system_output_driver.h"

namespace quorel::audio {

std::unique_ptr<AudioBackend> AudioBackend::makeSystem(AudioLogSink log, std::string clientName) {
  auto device = std::make_unique<RtAudioDriver>(std::move(clientName));
  return std::make_unique<AudioBackend>(
      std::make_unique<SystemOutputDriver>(std::move(device), std::move(log)),
      std::make_unique<DesktopAudioSession>());
}

std::unique_ptr<AudioBackend> AudioBackend::makeOffline(RenderFormat format) {
  return std::make_unique<AudioBackend>(std::make_unique<OfflineDriver>(format),
                                        std::make_unique<DesktopAudioSession>(), format);
}

}  // namespace quorel::audio
