/*
 * Turns notes and controls sent from other threads into sound changes at exact frames of an audio
 * block. The senders check their arguments and pass an event through send() into queue_; on the
 * render thread takeEvents() moves events into the pending_ heap, and render() plays the voices in
 * stretches between them. Stops, levels and controller values that a full queue refuses wait in
 * atomic slots, which takeEvents() empties at the next block. Until prepare() has run, render()
 * gives silence and discards what was queued.
 */
#include "platform/audio/instruments/instrument.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/audio/graph/denormals.h"

namespace quorel::audio {

static_assert(kEventQueueCapacity - kStopReserve >= kSfzMaxVoices,
              "a burst of note-ons that the voices can hold must fit the queue");

namespace {
constexpr int kChannels = 16;
constexpr int kNotes = 128;
constexpr int kControllers = 128;
// Where a channel's overflowed bend waits, after the controllers, and its
// program after the bends.
constexpr int kBendSlots = kChannels * kControllers;
// The slots run 0..2047 for controllers, 2048..2063 for bends and 2064..2079 for programs, 2080 in
// all. takeEvents() tells the kinds apart by these bounds alone.
constexpr int kProgramSlots = kBendSlots + kChannels;
constexpr int kValueSlots = kProgramSlots + kChannels;
constexpr std::int16_t kNoValue = -1;

bool validNote(int note) {
  return note >= 0 && note < kNotes;
}
bool validChannel(int channel) {
  return channel >= 0 && channel < kChannels;
}

// Heap order: the latest frame sinks; among equal frames, the latest sent.
struct Later {
  template <class P>
  bool operator()(const P& a, const P& b) const {
    // The standard heap keeps its greatest element on top, so the comparison is turned round to
    // bring the earliest frame there. A heap does not keep equal elements in order, hence the
    // tie-break on the sending order.
    return a.frame != b.frame ? a.frame > b.frame : a.order > b.order;
  }
};
}  // namespace

Instrument::Instrument()
    : queue_(std::make_unique<Queue>()),
      overflowed_stops_(std::make_unique<std::atomic<bool>[]>(kChannels * kNotes)),
      overflowed_values_(std::make_unique<std::atomic<std::int16_t>[]>(kValueSlots)) {
  // takeEvents() stops filling at this same capacity, so its push_back() never allocates on the
  // render thread.
  pending_.reserve(kPendingEventCapacity);
  // A slot left at 0 would read as a controller moved to 0, so each one has to start as kNoValue.
  for (int i = 0; i < kValueSlots; ++i) overflowed_values_[i].store(kNoValue);
}

Instrument::~Instrument() = default;

void Instrument::startNote(int note, int velocity, int channel, DueTime at) {
  if (!validNote(note) || velocity < 0 || velocity > 127 || !validChannel(channel)) return;
  // Handing over before anything is sent means the observer hears one stop and no start.
  if (velocity == 0) return stopNote(note, channel, at);
  InstrumentEvent e;
  e.kind = InstrumentEvent::Kind::NoteOn;
  e.note = static_cast<std::uint8_t>(note);
  e.velocity = static_cast<std::uint8_t>(velocity);
  e.channel = static_cast<std::uint8_t>(channel);
  e.at = at;
  send(e);
  if (auto* observer = note_observer_.load(std::memory_order_acquire)) {
    observer->noteStarted(note, velocity, channel, at);
  }
}

void Instrument::stopNote(int note, int channel, DueTime at) {
  if (!validNote(note) || !validChannel(channel)) return;
  InstrumentEvent e;
  e.kind = InstrumentEvent::Kind::NoteOff;
  e.note = static_cast<std::uint8_t>(note);
  e.channel = static_cast<std::uint8_t>(channel);
  e.at = at;
  send(e);
  if (auto* observer = note_observer_.load(std::memory_order_acquire)) {
    observer->noteStopped(note, channel, at);
  }
}

void Instrument::stopAllNotes(int channel, DueTime at) {
  if (!validChannel(channel)) return;
  InstrumentEvent e;
  e.kind = InstrumentEvent::Kind::AllNotesOff;
  e.channel = static_cast<std::uint8_t>(channel);
  e.at = at;
  send(e);
  if (auto* observer = note_observer_.load(std::memory_order_acquire)) {
    observer->allNotesStopped(channel, at);
  }
}

void Instrument::setController(int controller, int value, int channel, DueTime at) {
  if (controller < 0 || controller >= kControllers || value < 0 || value > 127 ||
      !validChannel(channel)) {
    return;
  }
  // These two never travel as Controller events: the observer is told of the stop, and a full
  // queue keeps it as note stops.
  if (controller == 120 || controller == 123) return stopAllNotes(channel, at);
  InstrumentEvent e;
  e.kind = InstrumentEvent::Kind::Controller;
  e.note = static_cast<std::uint8_t>(controller);
  e.velocity = static_cast<std::uint8_t>(value);
  e.channel = static_cast<std::uint8_t>(channel);
  e.at = at;
  send(e);
}

void Instrument::setPitchBend(int value, int channel, DueTime at) {
  if (value < -8192 || value > 8191 || !validChannel(channel)) return;
  InstrumentEvent e;
  e.kind = InstrumentEvent::Kind::PitchBend;
  e.bend = static_cast<std::int16_t>(value);
  e.channel = static_cast<std::uint8_t>(channel);
  e.at = at;
  send(e);
}

void Instrument::setProgram(int program, int channel, DueTime at) {
  if (program < 0 || program > 127 || !validChannel(channel)) return;
  InstrumentEvent e;
  e.kind = InstrumentEvent::Kind::ProgramChange;
  e.note = static_cast<std::uint8_t>(program);
  e.channel = static_cast<std::uint8_t>(channel);
  e.at = at;
  send(e);
}

void Instrument::setLevel(float level, DueTime at) {
  if (!(level >= 0.0f)) level = 0.0f;  // NaN too
  // Stored before the event is sent, because an overflowed level event leaves only a flag and
  // takeEvents() then reads the value from here.
  level_.store(level, std::memory_order_relaxed);
  InstrumentEvent e;
  e.kind = InstrumentEvent::Kind::Level;
  e.level = level;
  e.at = at;
  send(e);
}

void Instrument::receiveMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                             DueTime at) {
  const int channel = status & 0x0F;
  switch (status & 0xF0) {
    case 0x90:
      startNote(data1 & 0x7F, data2 & 0x7F, channel, at);
      break;
    case 0x80:
      stopNote(data1 & 0x7F, channel, at);
      break;
    case 0xB0:
      setController(data1 & 0x7F, data2 & 0x7F, channel, at);
      break;
    case 0xC0:
      setProgram(data1 & 0x7F, channel, at);
      break;
    case 0xE0:
      // The first data byte holds the low seven bits and the second the high seven. Bytes 0x00 and
      // 0x40 give 64 * 128 - 8192 = 0, the middle; 0x7F twice gives 8191, the top.
      setPitchBend(((data2 & 0x7F) << 7 | (data1 & 0x7F)) - 8192, channel, at);
      break;
    default:
      break;
  }
}

void Instrument::receiveSysEx(std::span<const std::uint8_t> body, DueTime at) {
  InstrumentEvent e;
  e.kind = InstrumentEvent::Kind::SysEx;
  if (!e.sysex.assign(body)) return;
  e.at = at;
  send(e);
}

void Instrument::send(InstrumentEvent event) {
  // Runs before the push, while the event is still this thread's own copy; once queued it belongs
  // to the render thread.
  onSend(event);
  // Note-ons and system-exclusive messages leave the reserve to the stops.
  if (event.kind == InstrumentEvent::Kind::NoteOn || event.kind == InstrumentEvent::Kind::SysEx) {
    // A refused note-on or message is simply dropped, whether the reserve is reached or the push
    // itself fails because other senders took the room meanwhile.
    if (queue_->sizeApprox() + kStopReserve < kEventQueueCapacity) queue_->push(event);
    return;
  }
  if (queue_->push(event)) return;
  switch (event.kind) {
    case InstrumentEvent::Kind::NoteOff:
      overflowed_stops_[event.channel * kNotes + event.note].store(true, std::memory_order_release);
      break;
    case InstrumentEvent::Kind::AllNotesOff:
      // The overflow table knows only single notes, so a stop for the channel marks all 128 of
      // them. Channel 2, note 60 is entry 2 * 128 + 60 = 316.
      for (int note = 0; note < kNotes; ++note) {
        overflowed_stops_[event.channel * kNotes + note].store(true, std::memory_order_release);
      }
      break;
    case InstrumentEvent::Kind::Level:
      level_overflowed_.store(true, std::memory_order_release);
      // Returns instead of breaking out, as the code after the switch raises the flag for stops
      // only.
      return;
    case InstrumentEvent::Kind::Controller:
      // Its latest value wins: a pedal that came up is never left down.
      overflowed_values_[event.channel * kControllers + event.note].store(
          event.velocity, std::memory_order_release);
      controllers_overflowed_.store(true, std::memory_order_release);
      return;
    case InstrumentEvent::Kind::PitchBend:
      // Kept as 0..4095, which cannot be mistaken for kNoValue, at the price of the two lowest
      // bits. A bend of 101 is stored as 8293 >> 2 = 2073 and comes back as 100; the middle,
      // stored as 2048, comes back exactly.
      overflowed_values_[kBendSlots + event.channel].store(
          static_cast<std::int16_t>((event.bend + 8192) >> 2), std::memory_order_release);
      controllers_overflowed_.store(true, std::memory_order_release);
      return;
    case InstrumentEvent::Kind::ProgramChange:
      overflowed_values_[kProgramSlots + event.channel].store(event.note,
                                                              std::memory_order_release);
      controllers_overflowed_.store(true, std::memory_order_release);
      return;
    case InstrumentEvent::Kind::NoteOn:
    case InstrumentEvent::Kind::SysEx:
      return;
  }
  // Raised after the entries are written: the render thread clears this flag before it scans, so a
  // stop marked during a scan is found then or at the next block.
  stops_overflowed_.store(true, std::memory_order_release);
}

void Instrument::prepare(const RenderFormat& format) {
  // The engine (re)starts: whatever was sent while it stood still was meant
  // for then, and must not sound now.
  while (queue_->pop()) {
  }
  pending_.clear();
  // Frames may start over with the engine, so the ordering rule in takeEvents() must not hold new
  // events to an old frame.
  last_due_ = -std::numeric_limits<double>::infinity();
  last_frame_ = 0;
  onPrepare(format);
  // Level events were discarded with the queue, but level() still has the latest value, so
  // playback starts there without a ramp.
  level_ramp_.jumpTo(level());
  prepared_ = true;
}

void Instrument::popPending() noexcept {
  std::pop_heap(pending_.begin(), pending_.end(), Later{});
  pending_.pop_back();
}

void Instrument::takeEvents(const BlockTime& time) noexcept {
  // Events already waiting keep their frames; new ones are placed by the
  // block's map, and never before it.
  while (pending_.size() < kPendingEventCapacity) {
    // When the heap is full, the remaining events stay queued, in order, for a later block.
    auto event = queue_->pop();
    if (!event) break;
    const std::uint64_t wanted = time.frameOf(event->at);
    std::uint64_t frame = std::max(wanted, time.frame);
    // Only live events with a finite time count as late; the others are moved to the block's first
    // frame without being reported.
    if (wanted < time.frame && event->at.isLive() && time.liveLateness &&
        std::isfinite(event->at.seconds)) {
      time.liveLateness->missedBy(static_cast<double>(time.frame) - time.exactFrameOf(event->at));
    }
    // An event due no earlier than the one sent before it never lands before
    // it: timelines with different latencies (a live stop after a strum's
    // timer note, a live chord after a song's last note-offs) and a map that
    // moved between two blocks must not turn a stop and a start around.
    const double due = time.clockTimeOf(event->at);
    if (!std::isnan(due)) {
      // Say the last event landed on frame 1000 and this one, due later, maps to 990: it is moved
      // to 1000, where the sending order puts it second. An event due earlier than the last keeps
      // its own frame.
      if (due >= last_due_) frame = std::max(frame, last_frame_);
      last_due_ = due;
      last_frame_ = frame;
    }
    pending_.push_back({frame, next_order_++, *event});
    std::push_heap(pending_.begin(), pending_.end(), Later{});
  }
  if (level_overflowed_.exchange(false, std::memory_order_acq_rel)) {
    level_ramp_.rampTo(level(), kLevelRampFrames);
  }
  if (controllers_overflowed_.exchange(false, std::memory_order_acq_rel)) {
    // Programs last: a bank select that waited beside one chooses its bank.
    for (int i = 0; i < kValueSlots; ++i) {
      // Reading and emptying in one step applies a value once, and a newer one stored afterwards
      // waits for the next block.
      const std::int16_t value =
          overflowed_values_[i].exchange(kNoValue, std::memory_order_acq_rel);
      if (value == kNoValue) continue;
      InstrumentEvent e;
      if (i < kBendSlots) {
        e.kind = InstrumentEvent::Kind::Controller;
        e.channel = static_cast<std::uint8_t>(i / kControllers);
        e.note = static_cast<std::uint8_t>(i % kControllers);
        e.velocity = static_cast<std::uint8_t>(value);
      } else if (i < kProgramSlots) {
        e.kind = InstrumentEvent::Kind::PitchBend;
        e.channel = static_cast<std::uint8_t>(i - kBendSlots);
        // Undoes the packing in send(): 2048 becomes 8192 - 8192 = 0.
        e.bend = static_cast<std::int16_t>((value << 2) - 8192);
      } else {
        e.kind = InstrumentEvent::Kind::ProgramChange;
        e.channel = static_cast<std::uint8_t>(i - kProgramSlots);
        e.note = static_cast<std::uint8_t>(value);
      }
      onSend(e);
      apply(e);
    }
  }
  if (stops_overflowed_.exchange(false, std::memory_order_acq_rel)) {
    for (int i = 0; i < kChannels * kNotes; ++i) {
      if (!overflowed_stops_[i].exchange(false, std::memory_order_acq_rel)) continue;
      InstrumentEvent e;
      e.kind = InstrumentEvent::Kind::NoteOff;
      e.channel = static_cast<std::uint8_t>(i / kNotes);
      e.note = static_cast<std::uint8_t>(i % kNotes);
      // The table kept only the channel and note, so onSend() fills in the rest again, from the
      // state as it is now.
      onSend(e);
      apply(e);
    }
  }
}

void Instrument::dispatch(const InstrumentEvent& event) noexcept {
  if (event.kind == InstrumentEvent::Kind::Level) {
    level_ramp_.rampTo(event.level, kLevelRampFrames);
  } else {
    apply(event);
  }
}

void Instrument::render(float* left, float* right, std::uint32_t frames,
                        const BlockTime& time) noexcept {
  // renderVoices() adds to the buffers, so they must start at zero; this is also the silence
  // returned when unprepared.
  std::fill(left, left + frames, 0.0f);
  std::fill(right, right + frames, 0.0f);
  if (!prepared_) {
    // Nothing to play them on: notes sent before the first prepare() go.
    while (queue_->pop()) {
    }
    return;
  }
  DenormalsFlushedToZero denormals;
  // Must precede takeEvents(), which can already call apply() for events that had overflowed.
  beginBlock();
  takeEvents(time);
  const std::uint64_t end = time.frame + frames;
  std::uint32_t done = 0;
  for (;;) {
    // With 512 frames from frame 1000 and events at 1000 and 1100, the first is applied, 100
    // frames are rendered, the second is applied and the other 412 follow. Events past the block's
    // end stay in the heap.
    while (!pending_.empty() && pending_.front().frame <= time.frame + done) {
      const InstrumentEvent event = pending_.front().event;
      popPending();
      dispatch(event);
    }
    std::uint32_t until = frames;
    if (!pending_.empty() && pending_.front().frame < end) {
      until = static_cast<std::uint32_t>(pending_.front().frame - time.frame);
    }
    if (until > done) {
      renderVoices(left + done, right + done, until - done);
      // Applied to each stretch as it is rendered, so a level change starts ramping at its own
      // frame and no frame is scaled twice.
      level_ramp_.apply(left + done, right + done, until - done);
      done = until;
    }
    if (done >= frames) break;
  }
  endBlock();
}

}  // namespace quorel::audio
