#pragma once

#include <mutex>
#include <string>

#include "platform/core/main_queue.h"
#include "platform/midi/midi_file.h"
#include "platform/sequencer/player.h"
#include "platform/sequencer/sequence.h"

namespace quorel::sequencer {

// A sequence and the player that plays it, with the operations a song needs:
// load, lay out and loop tracks, move and report the play position. Edits of
// the sequence come from one thread at a time (the bridge's) and only while the
// player stands still: an edit while it plays is refused.
class SongSequencer {
 public:
  // Plays against `timeline`: the engine's frames, so that its notes land on
  // them exactly.
  SongSequencer(MainQueue& delivery, const audio::StreamClock& timeline)
      : player_(sequence_, delivery, timeline) {}

  void stop() { player_.stop(); }
  void rewind() { player_.setTime(0.0); }
  void setTime(double beats) { player_.setTime(beats); }
  void preroll() { player_.preroll(); }
  void play() { player_.start(); }
  bool isPlaying() const { return player_.isPlaying(); }
  double currentPosition() const { return player_.currentTime(); }
  // Where an event due at `at` stands in the song.
  double positionAt(audio::DueTime at) const { return player_.timeAt(at); }

  std::size_t trackCount() const { return sequence_.trackCount(); }
  Track& track(std::size_t index) { return sequence_.track(index); }
  // Refused (false) while playing or for an index out of range.
  bool deleteTrack(std::size_t index);
  // Every track and the tempo track replaced by the file's; refused while
  // playing.
  bool loadMidiFile(const midi::MidiFile& file);
  void addTimeSignatureEvent(int numerator, int denominator, int clocksPerClick,
                             int thirtySecondsPerQuarter, bool clearExisting) {
    sequence_.addTimeSignature(numerator, denominator, clocksPerClick, thirtySecondsPerQuarter,
                               clearExisting);
  }
  const std::vector<TimeSignature>& timeSignatures() const { return sequence_.timeSignatures(); }
  void setLength(double beats) { sequence_.setLength(beats); }
  double length() const { return sequence_.length(); }
  Track& newTrack(std::string name) { return sequence_.newTrack(std::move(name)); }
  double beatsForSeconds(double seconds) const { return sequence_.beatsForSeconds(seconds); }
  void enableLooping() { sequence_.enableLooping(); }
  void disableLooping() { sequence_.disableLooping(); }

 private:
  Sequence sequence_;
  Player player_;
};

}  // namespace quorel::sequencer
