/*
 * Merges the app's own stream properties into the PULSE_PROP environment variable and opens the
 * system audio backend under the app's names.
 */
#include "host/common/sound_identity.h"

#include <cstdlib>
#include <string>

#include "build_info.h"

namespace quorel::host {

void describeSoundStreams() {
  const char* given = std::getenv("PULSE_PROP");
  std::string props = given ? given : "";
  auto add = [&props](const std::string& key, const std::string& value) {
    // A key the variable already sets keeps its value, so a second call adds nothing.
    if (props.find(key + "=") != std::string::npos) return;
    if (!props.empty()) props += ' ';
    props += key + "=\"" + value + "\"";
  };
  add("media.role", "music");
  add("application.icon_name", kAppId);
  setenv("PULSE_PROP", props.c_str(), 1);
}

std::unique_ptr<audio::AudioBackend> makeSystemAudio(audio::AudioLogSink log) {
  return audio::AudioBackend::makeSystem(std::move(log), "quorel", "Quorel");
}

}  // namespace quorel::host
