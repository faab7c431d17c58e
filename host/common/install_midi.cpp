#include "host/common/service_installers.h"
#include "platform/midi/system_midi.h"

namespace quorel::host {

// Real time: the machine's MIDI ports (JACK, else the ALSA sequencer, else
// none, said once in the log). Virtual time: ports that lead nowhere, since a
// script's virtual clock has no meaning for other programs.
void installMidiServices(ServiceContext& context) {
  if (context.mode != TimeMode::Realtime) return;
  context.services.midi = midi::makeSystemMidiManager(
      context.clock, [&console = context.console](std::string_view line) { console.log(line); });
}

}  // namespace quorel::host
