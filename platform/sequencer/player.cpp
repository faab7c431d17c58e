/*
 * Plays the tracks of a sequence by chaining tasks on the delivery queue. start() or setTime()
 * places one cursor per track and begins a chain; each deliver() collects what is due under the
 * mutex, sends it with the mutex released, then schedules the next wake-up. Positions are kept in
 * beats and turned into stream times from the start of the run. Each chain carries the generation
 * it was begun with, so raising generation_ ends it at its next check.
 */
#include "platform/sequencer/player.h"

#include <algorithm>
#include <cmath>

namespace quorel::sequencer {
namespace {

// The events of one pass of a track: those before its loop end, or all of them
// when it does not loop.
std::size_t eventsPerPass(const Track& track) {
  const double loop = track.loop().duration;
  if (loop <= 0) return track.events().size();
  const auto& events = track.events();
  // Needs the events in beat order. An event exactly at the loop end is left out: with a loop of 4
  // beats, one at 3.9 counts and one at 4.0 does not.
  return static_cast<std::size_t>(
      std::lower_bound(events.begin(), events.end(), loop,
                       [](const TrackEvent& e, double beat) { return e.beat < beat; }) -
      events.begin());
}

}  // namespace

Player::Player(Sequence& sequence, MainQueue& delivery, const audio::StreamClock& timeline)
    : sequence_(sequence), delivery_(delivery), clock_(timeline) {}

Player::~Player() {
  std::lock_guard lock(mutex_);
  ++generation_;
}

// Splits the beats into whole passes and a rest, so tempo changes inside the loop apply again in
// every pass. With a loop of 4 beats at 120 BPM, beat 10 is 2 passes of 2 s plus 2 beats of 1 s,
// which gives 5 s.
double Player::songSeconds(double beats) const {
  const TempoMap& tempo = sequence_.tempoMap();
  if (loop_length_ <= 0) return tempo.secondsForBeats(beats);
  const double pass = std::floor(beats / loop_length_);
  return pass * tempo.secondsForBeats(loop_length_) +
         tempo.secondsForBeats(beats - pass * loop_length_);
}

// The inverse of songSeconds(), with the same loop length: 5 s in that example is 2 passes and 1
// s, so 8 + 2 = beat 10.
double Player::beatsAtSongSeconds(double seconds) const {
  const TempoMap& tempo = sequence_.tempoMap();
  if (loop_length_ <= 0) return tempo.beatsForSeconds(seconds);
  const double passSeconds = tempo.secondsForBeats(loop_length_);
  const double pass = std::floor(seconds / passSeconds);
  return pass * loop_length_ + tempo.beatsForSeconds(seconds - pass * passSeconds);
}

// Measures from position_, the beat at which the run started, so that beat falls exactly on
// started_at_.
double Player::dueTime(double beats) const {
  return started_at_ + songSeconds(beats) - songSeconds(position_);
}

// Points each cursor at the first event at or after position_. Pending note ends are dropped
// without being sent, so stop() and setTime() empty the queue into messages first.
void Player::resetCursors() {
  cursors_.assign(sequence_.trackCount(), Cursor{});
  note_offs_ = {};
  for (std::size_t t = 0; t < sequence_.trackCount(); ++t) {
    const Track& track = sequence_.track(t);
    Cursor& cursor = cursors_[t];
    const double loop = track.loop().duration;
    double from = position_;
    if (loop > 0) {
      // Folds the position into the track's own loop: position 10 with a loop of 4 gives pass 2
      // and beat 2 within it.
      cursor.pass = static_cast<std::uint64_t>(std::max(0.0, std::floor(position_ / loop)));
      from = position_ - static_cast<double>(cursor.pass) * loop;
      const int passes = track.loop().numberOfLoops;
      if ((passes > 0 && cursor.pass >= static_cast<std::uint64_t>(passes)) ||
          eventsPerPass(track) == 0) {
        // A loop without events has to finish here. nextDue() would otherwise move it to a new
        // pass and read an event that does not exist.
        cursor.finished = true;
      }
    }
    const auto& events = track.events();
    cursor.index = static_cast<std::size_t>(
        std::lower_bound(events.begin(), events.end(), from,
                         [](const TrackEvent& e, double beat) { return e.beat < beat; }) -
        events.begin());
  }
}

// Besides finding the earliest time, this moves cursors that ran off their pass on to the next one
// or finishes them. One step is enough, because an unfinished looping track has at least one event
// in a pass.
std::optional<double> Player::nextDue() {
  std::optional<double> next;
  if (!note_offs_.empty()) next = note_offs_.top().due;
  for (std::size_t t = 0; t < cursors_.size(); ++t) {
    Cursor& cursor = cursors_[t];
    const Track& track = sequence_.track(t);
    const std::size_t perPass = eventsPerPass(track);
    const double loop = track.loop().duration;
    if (!cursor.finished && cursor.index >= perPass) {
      if (loop > 0) {
        // On to the next pass, unless the loop count is used up.
        ++cursor.pass;
        cursor.index = 0;
        const int passes = track.loop().numberOfLoops;
        if (passes > 0 && cursor.pass >= static_cast<std::uint64_t>(passes)) cursor.finished = true;
      } else {
        cursor.finished = true;
      }
    }
    if (cursor.finished) continue;
    const double beat = static_cast<double>(cursor.pass) * loop + track.events()[cursor.index].beat;
    const double due = dueTime(beat);
    if (!next || due < *next) next = due;
  }
  return next;
}

// Takes one message per turn and then asks nextDue() again, since a note just started may end
// before the next event of any track.
void Player::collect(double until, std::vector<Message>& out) {
  for (;;) {
    const auto next = nextDue();
    if (!next || *next > until) return;
    // Note ends first: a note struck again at the moment it ends sounds again.
    if (!note_offs_.empty() && note_offs_.top().due <= *next) {
      const NoteOff off = note_offs_.top();
      note_offs_.pop();
      out.push_back({off.due, off.destination, off.status, off.note, 0});
      continue;
    }
    for (std::size_t t = 0; t < cursors_.size(); ++t) {
      Cursor& cursor = cursors_[t];
      if (cursor.finished) continue;
      const Track& track = sequence_.track(t);
      const double loop = track.loop().duration;
      // The index is valid because nextDue() has just moved or finished every cursor that had
      // reached the end of its pass.
      const TrackEvent& event = track.events()[cursor.index];
      const double passStart = static_cast<double>(cursor.pass) * loop;
      const double due = dueTime(passStart + event.beat);
      // Comparing doubles for equality works here because nextDue() computed the same sum from the
      // same values. When several tracks are due together, the lowest track index goes first.
      if (due != *next) continue;
      ++cursor.index;
      out.push_back({due, track.destination(), event.status, event.data1, event.data2});
      if (event.status == 0xF0) out.back().sysex = track.sysEx(event);
      if (event.isNote) {
        // A looping note ends by the loop's end at the latest, so no note
        // hangs over the seam.
        double end = event.beat + event.duration;
        // With a loop of 4, a note at beat 3 lasting 2 beats ends at 4, not 5.
        if (loop > 0) end = std::min(end, loop);
        // The running number keeps ends due at the same time in the order they were queued, which
        // a priority queue alone does not promise. The status keeps the channel: 0x93 ends with
        // 0x83.
        note_offs_.push({dueTime(passStart + end), note_off_order_++, track.destination(),
                         static_cast<std::uint8_t>(0x80 | (event.status & 0x0F)), event.data1});
      }
      break;
    }
  }
}

// Queues a single wake-up for the earliest due time, at once if that has passed. With nothing left
// to play the chain ends here, but the player still counts as playing until stop().
void Player::schedule(std::uint64_t generation) {
  const auto next = nextDue();
  if (!next) return;
  const double delay = std::max(0.0, *next - clock_.now());
  delivery_.after(delay, [this, generation] { deliver(generation); });
}

void Player::send(const std::vector<Message>& messages) {
  for (const Message& m : messages) {
    // A track without a destination still advances with the others; its messages are dropped here.
    if (!m.destination) continue;
    if (m.status == 0xF0) {
      m.destination->receiveSysEx(m.sysex.view(), audio::DueTime::stream(m.due));
    } else {
      m.destination->receiveMidi(m.status, m.data1, m.data2, audio::DueTime::stream(m.due));
    }
  }
}

void Player::deliver(std::uint64_t generation) {
  std::vector<Message> due;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    collect(clock_.now(), due);
  }
  send(due);
  std::lock_guard lock(mutex_);
  // Checked again because stop() or setTime() may have run while the mutex was free; going on
  // would then revive an ended chain.
  if (generation == generation_) schedule(generation);
}

void Player::start() {
  std::lock_guard lock(mutex_);
  if (playing_.load(std::memory_order_relaxed)) return;
  started_at_ = clock_.now();
  // The first looping track decides the stretch over which the tempo map repeats for all tracks.
  // It is read only here, so a later setTime() in the same run keeps it.
  loop_length_ = 0.0;
  for (std::size_t t = 0; t < sequence_.trackCount(); ++t) {
    const double loop = sequence_.track(t).loop().duration;
    if (loop > 0) {
      loop_length_ = loop;
      break;
    }
  }
  resetCursors();
  playing_.store(true, std::memory_order_release);
  ++generation_;
  const std::uint64_t generation = generation_;
  // The first delivery also goes through the queue, so start() itself calls no destination.
  delivery_.async([this, generation] { deliver(generation); });
}

void Player::stop() {
  std::vector<Message> ends;
  {
    std::lock_guard lock(mutex_);
    if (!playing_.load(std::memory_order_relaxed)) return;
    const double now = clock_.now();
    // Turns the elapsed stream time into beats. Starting from beat 4 at a steady 120 BPM, 3 s
    // later the song stands at 2 + 3 = 5 s, which is beat 10.
    position_ = beatsAtSongSeconds(songSeconds(position_) + (now - started_at_));
    playing_.store(false, std::memory_order_release);
    ++generation_;
    // Notes that sound now end now: nothing hangs on an instrument or a port.
    while (!note_offs_.empty()) {
      const NoteOff off = note_offs_.top();
      note_offs_.pop();
      ends.push_back({now, off.destination, off.status, off.note, 0});
    }
  }
  send(ends);
}

void Player::setTime(double beats) {
  std::vector<Message> ends;
  {
    std::lock_guard lock(mutex_);
    position_ = std::max(0.0, beats);
    // While stopped, the new position is all that is needed: start() places the cursors from it.
    if (!playing_.load(std::memory_order_relaxed)) return;
    started_at_ = clock_.now();
    while (!note_offs_.empty()) {
      ends.push_back({started_at_, note_offs_.top().destination, note_offs_.top().status,
                      note_offs_.top().note, 0});
      note_offs_.pop();
    }
    resetCursors();
    // Ends the chain that was waiting for an event at the old position; without this, two chains
    // would run side by side.
    ++generation_;
    schedule(generation_);
  }
  send(ends);
}

double Player::currentTime() const {
  return timeAt(audio::DueTime::stream(clock_.now()));
}

double Player::timeAt(audio::DueTime at) const {
  const double streamTime = clock_.streamTimeOf(at);
  std::lock_guard lock(mutex_);
  // While stopped, the answer is the resting position, whatever time is asked for.
  if (!playing_.load(std::memory_order_relaxed)) return position_;
  return beatsAtSongSeconds(songSeconds(position_) + (streamTime - started_at_));
}

}  // namespace quorel::sequencer
