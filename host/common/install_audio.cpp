#include "host/common/services.h"
#include "platform/audio/output/audio_backend.h"

namespace quorel::host {

// Real time: the machine's sound device, else the null output. Virtual time: the
// offline renderer, which renders only as far as the virtual clock has gone
// (quorel script --render steps it).
void installAudioServices(ServiceContext& context) {
  std::shared_ptr<audio::AudioBackend> backend;
  if (context.mode == TimeMode::Realtime) {
    backend = audio::AudioBackend::makeSystem(
        [&console = context.platform.console](std::string_view line) { console.log(line); });
  } else {
    backend = audio::AudioBackend::makeOffline();
  }
  context.platform.audio = backend.get();
  context.keep.push_back(std::move(backend));
}

}  // namespace quorel::host
