#include <cmath>
#include <string>

#include "app/playback/midi_state.h"
#include "app/playback/playback_state.h"
#include "app/playback/quorel_playback.h"
#include "platform/store/local_defaults.h"

namespace quorel {

namespace {
constexpr int kDefaultVelocity = 110;

// A defaulted whole-number option. Absent, or of another kind (a text, a
// Boolean, a number with a fraction), it takes `fallback` without a word, as
// every defaulted option does. A whole number outside [low, high] gives
// nothing: the caller refuses it rather than guess what was meant.
std::optional<int> defaultedWholeNumber(const bridge::Json& options, const char* key, int fallback,
                                        int low, int high) {
  if (!options.is_object()) return fallback;
  const auto it = options.find(key);
  if (it == options.end() || !it->is_number()) return fallback;
  const double number = it->get<double>();
  if (number != std::trunc(number)) return fallback;
  if (number < low || number > high) return std::nullopt;
  return static_cast<int>(number);
}
}  // namespace

void QuorelPlayback::openMidiOutputNative() {
  MidiState& m = app().state().midi();
  if (!m.midiOutputPortCreated) {
    m.midiManager.removeAllVirtualOutputs();
    if (!m.midiManager.createVirtualOutput(kMidiOutputName)) {
      log(std::string("MIDI: the source \"") + kMidiOutputName + "\" could not be made (" +
          m.midiManager.describe() + ")");
    }
    if (auto destination = m.midiManager.connectToFirstDestination()) {
      log(std::string(kMidiOutputName) + " connected to " + *destination);
    }
  }
  m.midiOutputIsOpen = true;
  app().platform().localDefaults.setBool(kMidiOutputIsOpenKey, true);
  m.midiOutputPortCreated = true;
}

void QuorelPlayback::closeMidiOutputNative() {
  MidiState& m = app().state().midi();
  m.allNotesOffSweep(state().now());
  m.midiOutputIsOpen = false;
  app().platform().localDefaults.setBool(kMidiOutputIsOpenKey, false);
}

void QuorelPlayback::endAllMIDINotesNative() {
  app().state().midi().allNotesOffSweep(state().now());
}

void QuorelPlayback::setMidiOutput(const CallPtr& call) {
  const bool open = call->getBool("midiOutputIsOpen").value_or(false);
  if (open) {
    openMidiOutputNative();
    // The answer keeps its shape: the output is open as the page asked, and
    // opens for real on the next launch that finds a MIDI system.
    if (!app().state().midi().hasMidiSystem()) {
      tellPage(std::string("setMidiOutput: MIDI is unavailable (no MIDI system here); ") +
               kMidiOutputName + " does not exist and the notes go nowhere");
    }
  } else {
    closeMidiOutputNative();
  }
  call->resolve({{"midiOutputState", open}});
}

void QuorelPlayback::setMidiChannel(const CallPtr& call) {
  const auto channel = defaultedWholeNumber(call->options(), "midiChannel", 0, 0, 16);
  if (!channel) {
    tellPage("setMidiChannel: \"midiChannel\" must be a whole number 0-16, not " +
             call->options()["midiChannel"].dump() + "; channel unchanged");
    call->resolve();
    return;
  }
  MidiState& m = app().state().midi();
  m.allNotesOffSweep(state().now());
  m.midiChannel = static_cast<std::uint8_t>(*channel > 0 ? *channel - 1 : 0);
  call->resolve();
}

void QuorelPlayback::setMidiVelocity(const CallPtr& call) {
  const auto velocity = defaultedWholeNumber(call->options(), "velocity", kDefaultVelocity, 0, 255);
  if (!velocity) {
    tellPage("setMidiVelocity: \"velocity\" must be a whole number 0-255, not " +
             call->options()["velocity"].dump() + "; velocity unchanged");
    call->resolve();
    return;
  }
  app().state().midi().midiVelocity = static_cast<std::uint8_t>(*velocity);
  call->resolve();
}

// Once notes go out, this is the page's panic button.
void QuorelPlayback::endAllMIDINotes(const CallPtr& call) {
  endAllMIDINotesNative();
  call->resolve();
}

void QuorelPlayback::observeMidiInput(const CallPtr& call) {
  MidiState& m = app().state().midi();
  if (!m.midiInputPortCreated) {
    if (m.midiManager.createVirtualInput(kMidiInputName)) {
      m.midiManager.setInputHandler(
          [&m](std::span<const midi::ShortMessage> messages) { m.handleInput(messages); });
    } else {
      log(std::string("MIDI: the destination \"") + kMidiInputName + "\" could not be made (" +
          m.midiManager.describe() + ")");
    }
    m.midiInputPortCreated = true;
  }
  if (!m.hasMidiSystem()) {
    tellPage(std::string("observeMidiInput: MIDI is unavailable (no MIDI system here); ") +
             kMidiInputName + " does not exist and no MIDI input will come");
  }
  // Every call adds one more registration, as every other observer method does.
  app().notifications().addObserver(
      this, std::string(kMidiInputNotification), nullptr,
      [this](const Notification& notification) { notifyMidiInput(notification); });
  call->resolve();
}

void QuorelPlayback::notifyMidiInput(const Notification& notification) {
  notifyListeners(kMidiInputNotification,
                  {{"notes", notification.userInfo.is_object() ? notification.userInfo
                                                               : bridge::Json::object()}});
}

}  // namespace quorel
