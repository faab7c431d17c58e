/*
 * Refuses to delete a track or load a file while the player is playing, and otherwise passes the
 * call on to the sequence.
 */
#include "platform/sequencer/song_sequencer.h"

namespace quorel::sequencer {

bool SongSequencer::deleteTrack(std::size_t index) {
  if (player_.isPlaying()) return false;
  return sequence_.deleteTrack(index);
}

bool SongSequencer::loadMidiFile(const midi::MidiFile& file) {
  if (player_.isPlaying()) return false;
  sequence_.loadMidiFile(file);
  return true;
}

}  // namespace quorel::sequencer
