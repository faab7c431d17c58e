#pragma once

#include <cstddef>

#include "app/playback/song_activity.h"
#include "platform/audio/graph/audio_node.h"
#include "platform/audio/graph/stream_clock.h"
#include "platform/audio/instruments/midi_input.h"

namespace quorel {

class PlaybackState;

// What a song needs of playback, and no more: the stream's clock and rate to
// place its events, the song sampler and the click instrument to play them,
// and the flags that hold its notes back. The sequencer and the command-line
// renderer go through it; the graph itself stays playback's.
class SongPlayback {
 public:
  explicit SongPlayback(PlaybackState& playback) : playback_(&playback) {}

  const audio::StreamClock& streamClock() const;
  double sampleRate() const;
  audio::DueTime liveNow() const;

  // While sounds load, the song plays nothing.
  bool soundsLoading() const;
  // Chords are strummed rather than struck.
  bool staggersChordNotes() const;
  void setSongActivity(const SongActivity* activity);

  void startSongNote(int note, int velocity, int channel, audio::DueTime at);
  void stopSongNote(int note, int channel, audio::DueTime at);
  void startClick(int note, int velocity, int channel, audio::DueTime at);
  // Where a sequencer track sends its messages.
  audio::MidiInput& songInput();
  audio::MidiInput& clickInput();
  // Regions of the sound loaded on the song sampler: none is nothing to play.
  std::size_t songRegionCount() const;

 private:
  PlaybackState* playback_;
};

}  // namespace quorel
