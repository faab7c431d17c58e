#include "app/playback/midi_state.h"

#include <algorithm>

#include "app/playback/playback_state.h"

namespace quorel {

namespace {
// How often a flood's drops may be told in the log.
constexpr double kDropReportInterval = 1.0;
}  // namespace

MidiState::MidiState(Application& app, PlaybackState& playback)
    : midiManager(app.platform().midi), app_(app), playback_(playback) {
  playback_.songSampler.setNoteObserver(this);
  playback_.onscreenPianoSampler.setNoteObserver(this);
}

MidiState::~MidiState() {
  midiManager.setInputHandler(nullptr);
  playback_.songSampler.setNoteObserver(nullptr);
  playback_.onscreenPianoSampler.setNoteObserver(nullptr);
}

void MidiState::allNotesOffSweep(double at) {
  const int channel = midiChannel.load();
  for (int note = 0; note <= 127; ++note) {
    sounding_[static_cast<std::size_t>(note)].store(false);
    send(midi::ShortMessage::noteOff(channel, note), at);
  }
}

int MidiState::outgoingVelocity() const {
  return std::clamp<int>(midiVelocity.load(), 1, 127);
}

// The app's notes all play on the instruments' channel 0; on MIDI they take
// the channel the user chose.
void MidiState::noteStarted(int note, int, int, audio::DueTime at) {
  if (!midiOutputIsOpen.load()) return;
  const int channel = midiChannel.load();
  // A note struck again ends first, as on a keyboard.
  if (sounding_[static_cast<std::size_t>(note)].exchange(true)) {
    send(midi::ShortMessage::noteOff(channel, note), at);
  }
  send(midi::ShortMessage::noteOn(channel, note, outgoingVelocity()), at);
}

void MidiState::noteStopped(int note, int, audio::DueTime at) {
  if (!sounding_[static_cast<std::size_t>(note)].exchange(false)) return;
  if (midiOutputIsOpen.load()) send(midi::ShortMessage::noteOff(midiChannel.load(), note), at);
}

void MidiState::allNotesStopped(int channel, audio::DueTime at) {
  for (int note = 0; note <= 127; ++note) noteStopped(note, channel, at);
}

void MidiState::send(const midi::ShortMessage& message, audio::DueTime at) {
  midiManager.send(message, playback_.audioEngine.streamClock().clockTimeOf(at));
}

void MidiState::handleInput(std::span<const midi::ShortMessage> messages) {
  std::lock_guard lock(input_mutex_);
  const double now = app_.platform().clock.now();
  input_dropped_ += input_filter_.take(messages, now, [this](bridge::Json payload) {
    app_.notifications().post(kMidiInputNotification, nullptr, std::move(payload));
  });
  // What the MIDI system's side could not even hold is told with the rest.
  const std::uint64_t droppedBefore = midiManager.droppedInput();
  input_dropped_ += static_cast<std::size_t>(droppedBefore - input_dropped_before_handler_);
  input_dropped_before_handler_ = droppedBefore;
  if (input_dropped_ > 0 &&
      (input_dropped_logged_at_ < 0.0 || now - input_dropped_logged_at_ >= kDropReportInterval)) {
    app_.console().log("MIDI input: " + std::to_string(input_dropped_) +
                       " messages dropped, more at once than the page is sent");
    input_dropped_ = 0;
    input_dropped_logged_at_ = now;
  }
}

}  // namespace quorel
