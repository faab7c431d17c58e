#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorel::midi {

// One channel message: a status byte with its channel, then up to two data
// bytes. System messages (sysex, clock, sensing) never travel as one.
struct ShortMessage {
  std::array<std::uint8_t, 3> bytes{};
  std::uint8_t size = 0;

  static ShortMessage noteOn(int channel, int note, int velocity);
  static ShortMessage noteOff(int channel, int note);
  std::uint8_t status() const { return bytes[0]; }
  friend bool operator==(const ShortMessage&, const ShortMessage&) = default;
};

// The length of the channel message that `status` starts (2 or 3); 0 for a
// data byte or a system message.
int channelMessageSize(std::uint8_t status);

// The ports this process shows to the machine's MIDI system (JACK MIDI or the
// ALSA sequencer): a virtual source that other programs record from, a
// connection from it to the first destination of another program, and a
// virtual destination that a keyboard plays into.
//
// Threads:
// - the port operations: one thread at a time (the bridge's call thread);
// - send(): any thread but an audio render thread, several at once; it never
//   blocks, allocates or waits for the MIDI system;
// - the input handler runs on a thread of the manager's own, never a real-time
//   one, with the messages that arrived since its last call, oldest first.
class MidiManager {
 public:
  using InputHandler = std::function<void(std::span<const ShortMessage>)>;

  virtual ~MidiManager() = default;

  // Which system the ports live on, for the log: "JACK", "ALSA", "none".
  virtual std::string describe() const = 0;

  // Disposes every virtual source this manager made, and the connection from
  // it. Its destination stays: a keyboard may be playing into it.
  virtual void removeAllVirtualOutputs() = 0;
  // Makes a virtual source named `name`; false when the system refused it.
  virtual bool createVirtualOutput(const std::string& name) = 0;
  // Connects the virtual source to the first MIDI destination of another
  // program or device, never one of ours. Returns the destination's name, or
  // nothing when there is none.
  virtual std::optional<std::string> connectToFirstDestination() = 0;
  // The names of the virtual sources made so far.
  virtual std::vector<std::string> virtualOutputPorts() const = 0;
  // Sends a message from the virtual source (and so to what it is connected
  // to) so that it arrives at clock time `at` plus the manager's constant
  // delay: the app's clock, as every note of the app carries it. A message
  // before any source exists is dropped.
  virtual void send(const ShortMessage& message, double at) = 0;

  // Makes a virtual destination named `name`; a second call with the same name
  // keeps the port it made. False when the system refused the port.
  virtual bool createVirtualInput(const std::string& name) = 0;
  // Where the channel messages of the virtual destination go; null drops them.
  // Once it returns, the handler it replaced is not running and never runs
  // again, so its owner may go.
  virtual void setInputHandler(InputHandler handler) = 0;
  // How many channel messages of the destination were dropped, in all, before
  // they reached the handler: more arrived at once than the manager holds.
  // Any thread.
  virtual std::uint64_t droppedInput() const { return 0; }
  // The app's sound just came back on a sound server: if the ports' server had
  // gone, it may be that one, so look for it now rather than at the next look
  // of the manager's own. Any thread; it never waits.
  virtual void serverMayBeBack() {}
};

// Where no MIDI system exists: ports are remembered by name only, and what is
// sent goes nowhere.
class NullMidiManager final : public MidiManager {
 public:
  std::string describe() const override { return "none"; }
  void removeAllVirtualOutputs() override { outputs_.clear(); }
  bool createVirtualOutput(const std::string& name) override {
    outputs_.push_back(name);
    return true;
  }
  std::optional<std::string> connectToFirstDestination() override { return std::nullopt; }
  std::vector<std::string> virtualOutputPorts() const override { return outputs_; }
  void send(const ShortMessage&, double) override {}
  bool createVirtualInput(const std::string&) override { return true; }
  void setInputHandler(InputHandler) override {}

 private:
  std::vector<std::string> outputs_;
};

}  // namespace quorel::midi
