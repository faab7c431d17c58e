/*
 * Gives the sequencer a narrow way into the shared PlaybackState: calls are forwarded with their
 * due times unchanged, and no state is kept beyond playback_, which must be set before any call.
 */
#include "app/playback/song_playback.h"

#include "app/playback/playback_state.h"

namespace quorel {

const audio::StreamClock& SongPlayback::streamClock() const {
  return playback_->audioEngine.streamClock();
}

double SongPlayback::sampleRate() const {
  return playback_->audioEngine.format().sampleRate;
}

audio::DueTime SongPlayback::liveNow() const {
  return playback_->liveNow();
}

bool SongPlayback::soundsLoading() const {
  return playback_->soundsLoading;
}

// Follows the last sound loaded; see loadSoundsNative.
bool SongPlayback::staggersChordNotes() const {
  return playback_->staggerChordNotes;
}

void SongPlayback::setSongActivity(const SongActivity* activity) {
  playback_->setSongActivity(activity);
}

// Unlike playChordNotes, this does not test the loading flag; a caller that cares asks
// soundsLoading first.
void SongPlayback::startSongNote(int note, int velocity, int channel, audio::DueTime at) {
  playback_->songSampler.startNote(note, velocity, channel, at);
}

void SongPlayback::stopSongNote(int note, int channel, audio::DueTime at) {
  playback_->songSampler.stopNote(note, channel, at);
}

void SongPlayback::startClick(int note, int velocity, int channel, audio::DueTime at) {
  playback_->clickTrackInstrument.startNote(note, velocity, channel, at);
}

// A reference to the sampler's own input, valid only as long as the PlaybackState lives.
audio::MidiInput& SongPlayback::songInput() {
  return playback_->songSampler.midiInput();
}

audio::MidiInput& SongPlayback::clickInput() {
  return playback_->clickTrackInstrument.midiInput();
}

// Zero means that no sound is loaded.
std::size_t SongPlayback::songRegionCount() const {
  return playback_->songSampler.regionCount();
}

}  // namespace quorel
