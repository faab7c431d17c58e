#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio/graph/audio_node.h"
#include "platform/audio/graph/gain_ramp.h"
#include "platform/audio/instruments/midi_input.h"
#include "platform/core/lock_free_queue.h"

namespace quorel::audio {

// One note, controller, level change or system-exclusive message on its way
// to an instrument's render thread.
struct InstrumentEvent {
  enum class Kind : std::uint8_t {
    NoteOn,
    NoteOff,
    AllNotesOff,
    Level,
    Controller,
    PitchBend,
    ProgramChange,
    SysEx,
  };
  Kind kind = Kind::NoteOn;
  // A controller's number and value travel as note and velocity, a program
  // as note.
  std::uint8_t note = 0, velocity = 0, channel = 0;
  std::int16_t bend = 0;  // PitchBend: -8192..8191
  float level = 1.0f;     // Level
  // The instrument-wide envelope as it stood when the event was sent (-1 where
  // none is set): a note starts with that attack and sustain and ends with that
  // release, whenever the render thread comes to it.
  float attack = -1.0f, sustain = -1.0f, release = -1.0f;
  SysExBody sysex;  // SysEx: the bytes between F0 and F7
  DueTime at = kNextBlock;
};

// Told of every note an instrument is sent, on the sending thread as it is
// sent (never the render thread), with the note's due time: what listens to
// the app's notes (a MIDI output) hears them at the moment they sound. It
// must not block.
class NoteObserver {
 public:
  virtual ~NoteObserver() = default;
  virtual void noteStarted(int note, int velocity, int channel, DueTime at) = 0;
  virtual void noteStopped(int note, int channel, DueTime at) = 0;
  virtual void allNotesStopped(int channel, DueTime at) = 0;
};

// An audio node that plays notes: the one interface of every instrument (the
// SFZ sampler, the system sampler). Notes and levels carry the time at which
// they take effect (DueTime); they travel through one lock-free queue per
// instrument, wait on the render thread for their frame, and the render thread
// splits its block at each event's frame. Events with the same time take effect
// in the order they were sent, and an event due no earlier than the one sent
// just before it never takes effect before it, whichever timelines the two are
// on; events may be sent ahead of time (a sequencer's notes a second early) and
// out of time order from several threads.
//
// Threads:
// - startNote(), stopNote(), stopAllNotes(), setLevel(), receiveMidi(): any
//   thread but the render thread (bridge calls, the main queue, the MIDI
//   delivery thread), several at once. They never lock, allocate or wait for
//   the render thread.
// - `at` is the task's due time: a bridge call's "now", a main-queue timer's
//   scheduled time, a sequencer event's beat turned into a time on the stream.
// - prepare(): off the render thread while nothing renders. render(): the
//   render thread only.
//
// A full queue (the render thread stopped or starved) refuses note-ons while a
// reserve is left for stops; a stop that still finds no room takes effect at
// the next block, so no note is left hanging. The queue holds more note-ons
// than any instrument has voices.
class Instrument : public AudioNode, public MidiInput {
 public:
  ~Instrument() override;
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;

  // note and velocity 0..127, channel 0..15; anything else is ignored. Velocity
  // 0 stops the note, as a MIDI note-on with velocity 0 does.
  void startNote(int note, int velocity, int channel, DueTime at);
  // Releases the voices of that note on that channel.
  void stopNote(int note, int channel, DueTime at);
  // Releases every voice of the channel.
  void stopAllNotes(int channel, DueTime at);
  // A controller (0..127) moves to `value` (0..127); 120 and 123 stop every
  // note of the channel as well.
  void setController(int controller, int value, int channel, DueTime at);
  // The pitch wheel, -8192..8191 (0 is the middle).
  void setPitchBend(int value, int channel, DueTime at);
  // A program change (0..127): what an instrument with programs plays on the
  // channel from then on. Instruments with one sound ignore it.
  void setProgram(int program, int channel, DueTime at);
  // The instrument's output level (1 is unity), ramped from `at` on.
  void setLevel(float level, DueTime at);
  // The level last set.
  float level() const { return level_.load(std::memory_order_relaxed); }

  // Note on and off, controllers (120 and 123 stop all notes), program
  // changes and pitch bend.
  void receiveMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                   DueTime at) override;
  // A system-exclusive message for apply(), in time with the notes around it;
  // one longer than kMaxSysExBytes is ignored. An instrument that reads none
  // ignores it there.
  void receiveSysEx(std::span<const std::uint8_t> body, DueTime at) override;
  MidiInput& midiInput() { return *this; }

  // Null for none. The observer must stay until it is replaced and no sender
  // is in a call any more.
  void setNoteObserver(NoteObserver* observer) {
    note_observer_.store(observer, std::memory_order_release);
  }

  void prepare(const RenderFormat& format) final;
  void render(float* left, float* right, std::uint32_t frames,
              const BlockTime& time) noexcept final;

 protected:
  Instrument();

  // On the sending thread (and on the render thread for a stop that found no
  // room): fills in what the event takes from the sender's side. Lock-free.
  virtual void onSend(InstrumentEvent&) const {}
  // Off the render thread, while nothing renders: silence and size for `format`.
  virtual void onPrepare(const RenderFormat& format) = 0;
  // Render thread, at the start of each block (a new program comes in).
  virtual void beginBlock() noexcept {}
  // Render thread: a note, controller, bend or system-exclusive event (not a
  // level) at its frame.
  virtual void apply(const InstrumentEvent& event) noexcept = 0;
  // Render thread: adds the voices' next `frames` frames into left/right.
  virtual void renderVoices(float* left, float* right, std::uint32_t frames) noexcept = 0;
  // Render thread, at the end of each block.
  virtual void endBlock() noexcept {}

 private:
  struct Pending {
    std::uint64_t frame;
    std::uint64_t order;
    InstrumentEvent event;
  };
  using Queue = LockFreeQueue<InstrumentEvent, kEventQueueCapacity>;

  void send(InstrumentEvent event);
  void takeEvents(const BlockTime& time) noexcept;
  void dispatch(const InstrumentEvent& event) noexcept;
  void popPending() noexcept;

  std::unique_ptr<Queue> queue_;
  std::atomic<float> level_{1.0f};
  std::atomic<NoteObserver*> note_observer_{nullptr};
  // Stops, controllers, bends, programs and a level that found the queue
  // full, applied at the next block (a controller, a bend and a program with
  // their latest value).
  std::atomic<bool> stops_overflowed_{false};
  std::atomic<bool> level_overflowed_{false};
  std::atomic<bool> controllers_overflowed_{false};
  std::unique_ptr<std::atomic<bool>[]> overflowed_stops_;  // 16 channels x 128 notes
  // 16 x 128 controllers, 16 bends, 16 programs; -1: none.
  std::unique_ptr<std::atomic<std::int16_t>[]> overflowed_values_;

  // Render thread only (and prepare(), while nothing renders).
  bool prepared_ = false;
  std::vector<Pending> pending_;  // a heap: the earliest frame, then the first sent, on top
  std::uint64_t next_order_ = 0;
  // The last event taken off the queue: its due time on the clock and its frame.
  double last_due_ = -std::numeric_limits<double>::infinity();
  std::uint64_t last_frame_ = 0;
  LevelRamp level_ramp_;
};

}  // namespace quorel::audio
