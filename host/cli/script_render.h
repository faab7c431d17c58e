#pragma once

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "host/cli/script.h"
#include "host/cli/script_runner.h"
#include "host/common/app_host.h"
#include "platform/audio/output/audio_backend.h"

namespace quorel::host {

// Runs `script` on the host's virtual clock and writes what the audio engine
// plays to a WAV file at `out`. Offline the clock is the engine's frame counter
// and every note carries its due time, so it starts on the sample of its time;
// the audio is rendered up to each task's time before the task runs, so that no
// stamp falls into audio already written. The file runs until the tail after
// the last call has rung out. Returns the exit
// status: the runner's, or 2 when the file cannot be written (said on `errors`).
// Kept in the header: the command and its tests share it without a library of its own.
inline int renderScript(AppHost& host, ScriptRunner& runner, const Script& script,
                        const ScriptRunner::Settings& settings, const std::filesystem::path& out,
                        std::ostream& errors) {
  audio::OfflineDriver* renderer = host.application().platform().audio.offline();
  if (host.mode() != TimeMode::Virtual || !renderer) {
    errors << "quorel: rendering needs the virtual clock and the offline renderer\n";
    return 2;
  }
  renderer->setCapture(false);
  if (auto error = renderer->openWavFile(out)) {
    errors << "quorel: cannot write " << *error << '\n';
    return 2;
  }
  runner.onTimeAdvanced([renderer](double, double to) { renderer->renderUntil(to); });
  const int status = runner.run(script);
  const double last = script.calls.empty() ? 0.0 : script.calls.back().at;
  renderer->renderUntil(std::max({host.clock().now(), last + settings.tail, settings.until}));
  runner.onTimeAdvanced({});
  if (auto error = renderer->closeWavFile()) {
    errors << "quorel: cannot write " << *error << '\n';
    return 2;
  }
  return status;
}

}  // namespace quorel::host
