#include "host/common/services.h"
#include "host/common/sound_identity.h"
#include "platform/audio/output/audio_backend.h"

namespace quorel::host {

// Real time: the machine's sound device, else the null output. Virtual time: the
// offline renderer, which renders only as far as the virtual clock has gone
// (quorel script --render steps it).
void installAudioServices(ServiceContext& context) {
  if (context.mode == TimeMode::Realtime) {
    context.services.audio =
        makeSystemAudio([&console = context.console](std::string_view line) { console.log(line); });
  } else {
    context.services.audio = audio::AudioBackend::makeOffline();
  }
}

// Real time: the kernel's randomness. Virtual time: a fixed seed, so that a
// script renders the same chord velocities on every run.
void installRandomService(ServiceContext& context) {
  if (context.mode == TimeMode::Realtime) {
    context.services.random = std::make_shared<SystemRandom>();
  } else {
    context.services.random = std::make_shared<SeededRandom>();
  }
}

std::vector<ServiceInstaller> systemServiceInstallers() {
  return {installRandomService, installStoreServices, installAudioServices, installConsentServices,
          installMidiServices};
}

}  // namespace quorel::host
