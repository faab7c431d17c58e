#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "app/application.h"
#include "app/playback/midi_input_filter.h"
#include "platform/audio/instruments/instrument.h"
#include "platform/midi/midi_manager.h"

namespace quorel {

class PlaybackState;

inline constexpr const char* kMidiOutputName = "Quorel MIDI-OUT";
inline constexpr const char* kMidiInputName = "Quorel MIDI-IN";
inline constexpr const char* kMidiInputNotification = "quorel-midi-in";
inline constexpr const char* kMidiOutputIsOpenKey = "midiOutputIsOpen";

// The MIDI values of playback, beside the graph they follow. While the output is open, every note
// the song sampler and the on-screen piano are sent also goes out as MIDI, on `midiChannel` with
// `midiVelocity`, stamped with the note's own due time.
//
// The bridge thread changes the values; the main queue and the MIDI delivery
// thread send notes through it (atomics only, nothing waits). The input
// handler runs on the MIDI manager's input thread.
class MidiState final : public audio::NoteObserver {
 public:
  MidiState(Application& app, PlaybackState& playback);
  ~MidiState() override;
  MidiState(const MidiState&) = delete;
  MidiState& operator=(const MidiState&) = delete;

  midi::MidiManager& midiManager;
  std::atomic<bool> midiOutputIsOpen{false};
  bool midiOutputPortCreated = false;  // bridge thread only
  std::atomic<std::uint8_t> midiChannel{0};
  std::atomic<std::uint8_t> midiVelocity{90};
  bool midiInputPortCreated = false;  // bridge thread only

  // Whether the ports live on a MIDI system (JACK, the ALSA sequencer); with
  // none, the manager remembers ports by name and sends nowhere.
  bool hasMidiSystem() const { return midiManager.describe() != "none"; }

  // A note-off for every note number, ascending, on `midiChannel`, at `at`.
  void allNotesOffSweep(double at);

  // The velocity that goes out: the stored one, within 1...127.
  int outgoingVelocity() const;

  // The messages of "Quorel MIDI-IN", posted as "quorel-midi-in" notifications.
  void handleInput(std::span<const midi::ShortMessage> messages);

  void noteStarted(int note, int velocity, int channel, audio::DueTime at) override;
  void noteStopped(int note, int channel, audio::DueTime at) override;
  void allNotesStopped(int channel, audio::DueTime at) override;

 private:
  // The port keeps time by the app's clock; a note of the song is due on the
  // engine's stream.
  void send(const midi::ShortMessage& message, audio::DueTime at);

  Application& app_;
  PlaybackState& playback_;
  // The notes this output has started and not yet ended.
  std::array<std::atomic<bool>, 128> sounding_{};

  std::mutex input_mutex_;
  MidiInputFilter input_filter_;
  std::size_t input_dropped_ = 0;
  std::uint64_t input_dropped_before_handler_ = 0;  // the manager's count, as last seen
  double input_dropped_logged_at_ = -1.0;
};

}  // namespace quorel
