/*
 * Takes snapshots of the sound and MIDI state as JSON for the page, reading each value separately
 * and changing nothing.
 */
#include "app/playback/playback_status.h"

namespace quorel {

bridge::Json playbackStatus(PlaybackState& state) {
  // Read once, so that "loaded" and "regions" agree with each other.
  const std::size_t regions = state.songSampler.regionCount();
  const bool running = state.audioEngine.isRunning();
  bridge::Json audio{{"output", running ? state.audioEngine.driver().describe() : "stopped"},
                     {"running", running}};
  // Null while the engine is stopped, so the page does not take the configured rate for a live
  // one.
  audio["sampleRate"] = running ? bridge::Json(state.audioEngine.format().sampleRate) : nullptr;
  // Running, but only into the stand-in since the output was lost: no sound.
  audio["lost"] = state.audioEngine.driver().onStandIn();
  return {{"audio", std::move(audio)},
          {"instrument",
           {{"sound", state.currentSoundName()},
            {"loaded", regions > 0},
            {"loading", state.soundsLoading.load()},
            {"regions", regions}}}};
}

bridge::Json midiStatus(const MidiState& state) {
  return {{"system", state.midiManager.describe()},
          {"available", state.hasMidiSystem()},
          {"outputOpen", state.midiOutputIsOpen.load()}};
}

}  // namespace quorel
