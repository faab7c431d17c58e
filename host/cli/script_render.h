#pragma once

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "host/cli/script.h"
#include "host/cli/script_runner.h"
#include "host/cli/wav_limit_note.h"
#include "host/common/app_host.h"
#include "platform/audio/output/audio_backend.h"

namespace quorel::host {

// Runs `script` on the host's virtual clock and writes what the audio engine
// plays to a 24-bit WAV file at `out`, through the offline driver's limiter.
// Offline the clock is the engine's frame counter and every note carries its
// due time, so it starts on the sample of its time; the audio is rendered up
// to each task's time before the task runs, so that no stamp falls into audio
// already written. The file runs until the tail after the last call has rung
// out. Returns the exit status: the runner's, or 2 when the file cannot be
// written or would pass the format's size limit (said on `errors`).
// Kept in the header: the command and its tests share it without a library of its own.
inline int renderScript(AppHost& host, ScriptRunner& runner, const Script& script,
                        const ScriptRunner::Settings& settings, const std::filesystem::path& out,
                        std::ostream& errors) {
  audio::OfflineDriver* renderer = host.application().platform().audio.offline();
  if (host.mode() != TimeMode::Virtual || !renderer) {
    errors << "quorel: rendering needs the virtual clock and the offline renderer\n";
    return 2;
  }
  const double last = script.calls.empty() ? 0.0 : script.calls.back().at;
  const double end = std::max(last + settings.tail, settings.until);
  if (!(end <= renderer->maxWavSeconds())) {
    errors << "quorel: the render would last " << end << " s, longer than a WAV file can hold ("
           << renderer->maxWavSeconds() << " s at " << renderer->sampleRate() << " Hz)\n";
    return 2;
  }
  renderer->setCapture(false);
  if (auto error = renderer->openWavFile(out); !error.ok()) {
    errors << "quorel: cannot write " << error.error() << '\n';
    return 2;
  }
  runner.onTimeAdvanced([renderer](double, double to) { renderer->renderUntil(to); });
  const int status = runner.run(script);
  renderer->renderUntil(std::max(host.clock().now(), end));
  runner.onTimeAdvanced({});
  if (auto error = renderer->closeWavFile(); !error.ok()) {
    errors << "quorel: cannot write " << error.error() << '\n';
    return 2;
  }
  sayWhereTheFileWasLimited(errors, *renderer);
  return status;
}

}  // namespace quorel::host
