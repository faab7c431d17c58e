#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <queue>
#include <vector>

#include "platform/audio/graph/stream_clock.h"
#include "platform/core/main_queue.h"
#include "platform/sequencer/sequence.h"

namespace quorel::sequencer {

// Plays a Sequence against the audio engine's frames (its stream clock). Each
// event goes to its track's destination when it is due, stamped with the time
// on the stream it is due at, so an instrument that honours the stamp sounds it
// on the exact sample its beat falls on, whatever the delivery thread's wake-up
// jitter and however the device's callbacks move against the app's clock.
// Tracks loop by their loop info; the tempo map repeats with the loop, so every
// pass takes the same time.
//
// Deliveries run as tasks on `delivery`: in real time a timer queue on a thread
// of its own (the MIDI delivery thread), on the virtual clock the manual main
// queue, so that an offline render is the same on every run.
//
// Threads: start(), stop(), setTime(), preroll(), isPlaying() and
// currentTime() from any thread; deliveries on the delivery queue. The
// sequence is edited only while the player stands still.
class Player {
 public:
  Player(Sequence& sequence, MainQueue& delivery, const audio::StreamClock& timeline);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Starts from the current time; the first events are due now. Starting a
  // playing player changes nothing.
  void start();
  // Nothing more is sent; the time stays where it is. Events already handed to
  // a destination still take effect.
  void stop();
  // Nothing needs preparing ahead: the first delivery reads the sequence.
  void preroll() {}
  void setTime(double beats);
  bool isPlaying() const { return playing_.load(std::memory_order_acquire); }
  // The position in beats: where the player stands, or how far it has played
  // since start, counting every pass of a loop (not folded into the loop).
  double currentTime() const;
  // The position the player had, or will have, at a time of this run: where an
  // event due then stands in the song.
  double timeAt(audio::DueTime at) const;

 private:
  struct Cursor {
    std::uint64_t pass = 0;  // loop pass
    std::size_t index = 0;   // next event of the pass
    bool finished = false;
  };
  struct NoteOff {
    double due;  // on the stream
    std::uint64_t order;
    MidiDestination* destination;
    std::uint8_t status, note;
    bool operator>(const NoteOff& other) const {
      return due != other.due ? due > other.due : order > other.order;
    }
  };
  struct Message {
    double due;
    MidiDestination* destination;
    std::uint8_t status, data1, data2;
    // A copy: it is sent outside mutex_, and the track may go once the
    // player stops.
    audio::SysExBody sysex{};
  };

  // Clock seconds from beat 0 to a beat, the tempo map repeating every loop.
  double songSeconds(double beats) const;
  double beatsAtSongSeconds(double seconds) const;
  double dueTime(double beats) const;  // caller holds mutex_
  void resetCursors();                 // caller holds mutex_
  // The due time of the next event, if any; caller holds mutex_.
  std::optional<double> nextDue();
  // Everything due at or before `until`, in order; caller holds mutex_.
  void collect(double until, std::vector<Message>& out);
  // Outside mutex_: a destination may ask the player where it stands.
  void send(const std::vector<Message>& messages);
  void deliver(std::uint64_t generation);
  void schedule(std::uint64_t generation);  // caller holds mutex_

  Sequence& sequence_;
  MainQueue& delivery_;
  const audio::StreamClock& clock_;

  mutable std::mutex mutex_;
  std::atomic<bool> playing_{false};
  std::uint64_t generation_ = 0;  // a stop or a new start drops older deliveries
  double position_ = 0.0;         // beats, while stopped; where the run started, while playing
  double started_at_ = 0.0;       // stream time of the run's start
  double loop_length_ = 0.0;      // beats the tempo map repeats over; 0 for none
  std::vector<Cursor> cursors_;   // one per track
  std::priority_queue<NoteOff, std::vector<NoteOff>, std::greater<>> note_offs_;
  std::uint64_t note_off_order_ = 0;
};

}  // namespace quorel::sequencer
