#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/instruments/midi_input.h"
#include "platform/midi/midi_file.h"
#include "platform/sequencer/file_timing.h"
#include "platform/sequencer/tempo_map.h"

namespace quorel::sequencer {

// Where a track's MIDI goes: a callback instrument, or an instrument's MIDI
// input. Called on the MIDI delivery thread with the clock time at which the
// message takes effect.
using MidiDestination = audio::MidiInput;

// One timed event of a track, in beats. A note carries its duration and sends
// a note-on at its beat and a note-off at its end; a system-exclusive message
// (status 0xF0) keeps its bytes in its track; anything else is one channel
// message.
struct TrackEvent {
  double beat = 0.0;
  std::uint8_t status = 0;  // 0x9n for a note
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  std::uint32_t sysex = 0;  // system-exclusive only: its place in Track::sysEx()
  double duration = 0.0;    // notes only, in beats
  bool isNote = false;
};

struct LoopInfo {
  double duration = 0.0;  // beats; 0 does not loop
  int numberOfLoops = 0;  // 0 repeats endlessly
};

class Track {
 public:
  explicit Track(std::string name = {}) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  // In beat order; events at one beat keep the order they were added in.
  const std::vector<TrackEvent>& events() const { return events_; }

  // Keeps beat order; an event goes after those already at its beat.
  void add(TrackEvent event);
  void addNote(int note, int velocity, double beat, double duration, int channel);
  void addMessage(double beat, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
  // `body`: the bytes between F0 and F7. False, and nothing added, for one
  // longer than an instrument is sent (audio::kMaxSysExBytes).
  bool addSysEx(double beat, std::span<const std::uint8_t> body);
  // The body of a system-exclusive event of this track.
  const audio::SysExBody& sysEx(const TrackEvent& event) const { return sysex_[event.sysex]; }

  double length() const { return length_; }
  void setLength(double beats) { length_ = beats; }
  const LoopInfo& loop() const { return loop_; }
  void setLoop(LoopInfo loop) { loop_ = loop; }

  MidiDestination* destination() const { return destination_; }
  void setDestination(MidiDestination* destination) { destination_ = destination; }

 private:
  std::string name_;
  std::vector<TrackEvent> events_;
  std::vector<audio::SysExBody> sysex_;
  double length_ = 0.0;
  LoopInfo loop_;
  MidiDestination* destination_ = nullptr;
};

// A song: a tempo track (tempo map, time signatures, length) and a list of
// tracks. Not thread-safe: the player and whoever edits it take turns (the
// player refuses edits that would change what it plays while it plays).
class Sequence {
 public:
  // Replaces every track and the tempo track with the file's (a format 1
  // file's conductor track, which plays nothing, becomes the tempo track and
  // no track of its own): its notes paired
  // into notes with durations (a note-on without its end lasts to the end of
  // its track), its other channel messages as they are, its tempo events and
  // time signatures in the tempo track. Each track's length is its End of
  // Track.
  void loadMidiFile(const midi::MidiFile& file);

  // Removes every track and empties the tempo track.
  void clear();

  // A time signature at beat 0 of the tempo track (the MIDI clocks per click
  // and 32nd notes per quarter are kept for the file's sake).
  void addTimeSignature(int numerator, int denominator, int clocksPerClick,
                        int thirtySecondsPerQuarter, bool clearExisting);
  const std::vector<TimeSignature>& timeSignatures() const { return signatures_; }

  // Every track's and the tempo track's length.
  void setLength(double beats);
  // The greatest track length; 0 without tracks.
  double length() const;
  double tempoTrackLength() const { return tempo_length_; }

  Track& newTrack(std::string name);
  // False for an index out of range.
  bool deleteTrack(std::size_t index);
  std::size_t trackCount() const { return tracks_.size(); }
  Track& track(std::size_t index) { return *tracks_[index]; }
  const Track& track(std::size_t index) const { return *tracks_[index]; }

  const TempoMap& tempoMap() const { return tempo_map_; }
  void setTempoMap(TempoMap map) { tempo_map_ = std::move(map); }
  double beatsForSeconds(double seconds) const { return tempo_map_.beatsForSeconds(seconds); }
  double secondsForBeats(double beats) const { return tempo_map_.secondsForBeats(beats); }

  // Every track loops endlessly over the current length; or no track loops.
  void enableLooping();
  void disableLooping();

 private:
  std::vector<std::unique_ptr<Track>> tracks_;
  TempoMap tempo_map_;
  std::vector<TimeSignature> signatures_;
  double tempo_length_ = 0.0;
};

}  // namespace quorel::sequencer
