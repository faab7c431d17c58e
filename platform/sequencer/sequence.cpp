/*
 * Builds and edits the tracks and the tempo track of a song. Whatever enters a track goes through
 * Track::add(), which keeps the beat order the player's binary searches depend on. Loading a file
 * first clears the song, then turns ticks into beats, pairs note starts with their ends and adds
 * the results track by track. Tracks are held by pointer, so a reference to one survives the list
 * growing but not the removal of that track.
 */
#include "platform/sequencer/sequence.h"

#include <algorithm>
#include <deque>
#include <map>
#include <utility>

namespace quorel::sequencer {

void Track::add(TrackEvent event) {
  // Searching for the first later beat puts the new event behind its equals: with events at 0, 1,
  // 1 and 2, another at 1 is inserted at index 3.
  auto at = std::upper_bound(events_.begin(), events_.end(), event.beat,
                             [](double beat, const TrackEvent& e) { return beat < e.beat; });
  events_.insert(at, event);
}

void Track::addNote(int note, int velocity, double beat, double duration, int channel) {
  TrackEvent event;
  event.beat = beat;
  // Channel, note and velocity are masked to their MIDI width, so values out of range wrap instead
  // of clamping: channel 16 becomes 0 and note 130 becomes 2.
  event.status = static_cast<std::uint8_t>(0x90 | (channel & 0x0F));
  event.data1 = static_cast<std::uint8_t>(note & 0x7F);
  event.data2 = static_cast<std::uint8_t>(velocity & 0x7F);
  event.duration = std::max(duration, 0.0);
  event.isNote = true;
  add(event);
}

// The bytes are stored as given and isNote stays false, so a note-on added this way gets no
// note-off from the player.
void Track::addMessage(double beat, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  TrackEvent event;
  event.beat = beat;
  event.status = status;
  event.data1 = data1;
  event.data2 = data2;
  add(event);
}

bool Track::addSysEx(double beat, std::span<const std::uint8_t> body) {
  audio::SysExBody kept;
  // Checked before anything is stored, so a refused body leaves the track as it was.
  if (!kept.assign(body)) return false;
  TrackEvent event;
  event.beat = beat;
  event.status = 0xF0;
  // The index the body is about to get, so it has to be read before the push.
  event.sysex = static_cast<std::uint32_t>(sysex_.size());
  sysex_.push_back(kept);
  add(event);
  return true;
}

// Destroys the tracks, so references obtained from track() or newTrack() end here.
void Sequence::clear() {
  tracks_.clear();
  tempo_map_ = TempoMap();
  signatures_.clear();
  tempo_length_ = 0.0;
}

void Sequence::loadMidiFile(const midi::MidiFile& file) {
  clear();
  const FileTiming timing(file);
  tempo_map_ = timing.tempoMap();
  signatures_ = timing.timeSignatures();
  for (std::size_t index = 0; index < file.tracks.size(); ++index) {
    const midi::Track& source = file.tracks[index];
    // The first track of a format 1 file that plays nothing is its conductor
    // track: its tempo and time signatures are the tempo track's, and it is no
    // track of the song.
    if (index == 0 && file.format == 1 && file.tracks.size() > 1 &&
        std::none_of(source.events.begin(), source.events.end(), [](const midi::Event& e) {
          return e.kind == midi::Event::Kind::Channel;
        })) {
      continue;
    }
    Track& track = newTrack(source.name.value_or(""));
    // Serves both as the end of notes that are never closed and as the track's length.
    const double end = timing.beatOf(source.endTick);
    // Note-ons waiting for their end, per channel and note, first started first
    // ended. Messages are added as they come, so a note-on's place among the
    // events of its beat is kept by adding the note when it starts.
    std::map<std::pair<int, int>, std::deque<std::size_t>> open;
    // Gathered here first because a note's duration is known only at its note-off. The open notes
    // refer to entries by index, which stays valid while the vector grows.
    std::vector<TrackEvent> events;
    for (const midi::Event& e : source.events) {
      if (e.kind != midi::Event::Kind::Channel) continue;
      const double beat = timing.beatOf(e.tick);
      if (e.isNoteOn()) {
        TrackEvent note;
        note.beat = beat;
        note.status = static_cast<std::uint8_t>(0x90 | e.channel());
        note.data1 = e.data1;
        note.data2 = e.data2;
        note.duration = -1.0;  // not ended yet
        note.isNote = true;
        open[{e.channel(), e.data1}].push_back(events.size());
        events.push_back(note);
      } else if (e.isNoteOff()) {
        auto it = open.find({e.channel(), e.data1});
        if (it == open.end() || it->second.empty()) continue;  // an end without a start
        // The oldest open start takes the end: starts at beats 0 and 1 with ends at 2 and 3 give
        // two notes of 2 beats each.
        TrackEvent& note = events[it->second.front()];
        it->second.pop_front();
        note.duration = beat - note.beat;
      } else {
        TrackEvent message;
        message.beat = beat;
        message.status = e.status;
        message.data1 = e.data1;
        message.data2 = e.data2;
        events.push_back(message);
      }
    }
    // Durations still at -1 are notes without an end: one started at beat 6 in a track ending at 8
    // gets 2 beats. Adding in file order keeps the order of events that share a beat.
    for (TrackEvent& event : events) {
      if (event.isNote && event.duration < 0) event.duration = std::max(end - event.beat, 0.0);
      track.add(event);
    }
    track.setLength(end);
  }
  tempo_length_ = length();
}

void Sequence::addTimeSignature(int numerator, int denominator, int, int, bool clearExisting) {
  if (clearExisting) signatures_.clear();
  TimeSignature signature{0.0, numerator, denominator};
  // The new one holds at beat 0, before any later change.
  auto at = std::upper_bound(signatures_.begin(), signatures_.end(), 0.0,
                             [](double beat, const TimeSignature& s) { return beat < s.beat; });
  // Without clearExisting, a signature already at beat 0 stays in the list, just ahead of the new
  // one.
  signatures_.insert(at, signature);
}

// Changes only the lengths: events beyond the new length stay, and a loop already set keeps its
// duration.
void Sequence::setLength(double beats) {
  for (auto& track : tracks_) track->setLength(beats);
  tempo_length_ = beats;
}

double Sequence::length() const {
  double longest = 0.0;
  for (const auto& track : tracks_) longest = std::max(longest, track->length());
  return longest;
}

Track& Sequence::newTrack(std::string name) {
  tracks_.push_back(std::make_unique<Track>(std::move(name)));
  return *tracks_.back();
}

bool Sequence::deleteTrack(std::size_t index) {
  if (index >= tracks_.size()) return false;
  // Tracks behind the deleted one move down, so their indices drop by one.
  tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

void Sequence::enableLooping() {
  // All tracks get the longest length as their loop, so they repeat together: lengths of 4 and 8
  // both loop over 8 beats. A length of 0 leaves them not looping.
  const double loopLength = length();
  for (auto& track : tracks_) track->setLoop({loopLength, 0});
}

void Sequence::disableLooping() {
  for (auto& track : tracks_) track->setLoop({0.0, 0});
}

}  // namespace quorel::sequencer
