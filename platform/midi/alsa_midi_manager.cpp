// The MIDI ports on the ALSA sequencer, through RtMidi.

#include <alsa/asoundlib.h>
#include <rtmidi/RtMidi.h>

#include <mutex>

#include "platform/midi/input_pump.h"
#include "platform/midi/system_midi.h"

namespace quorel::midi {
namespace {

// A destination that is not ours and not the kernel's pass-through port, which
// echoes to nobody a user chose.
bool isOtherProgramsDestination(const std::string& name, const std::string& clientName) {
  return name.rfind(clientName + ":", 0) != 0 && name.find("Midi Through") == std::string::npos;
}

class AlsaMidiManager final : public MidiManager {
 public:
  AlsaMidiManager(std::string clientName, LogLine log)
      : client_name_(std::move(clientName)), log_(std::move(log)) {}

  std::string describe() const override { return "ALSA"; }

  void removeAllVirtualOutputs() override {
    std::lock_guard lock(mutex_);
    source_.reset();
    connection_.reset();
    output_names_.clear();
  }

  bool createVirtualOutput(const std::string& name) override {
    std::lock_guard lock(mutex_);
    if (source_) return false;
    try {
      auto source = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, client_name_);
      source->openVirtualPort(name);
      source_ = std::move(source);
      output_names_.push_back(name);
      return true;
    } catch (const RtMidiError& e) {
      report(e);
      return false;
    }
  }

  std::optional<std::string> connectToFirstDestination() override {
    std::lock_guard lock(mutex_);
    try {
      auto connection = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, client_name_);
      for (unsigned int i = 0; i < connection->getPortCount(); ++i) {
        const std::string name = connection->getPortName(i);
        if (!isOtherProgramsDestination(name, client_name_)) continue;
        connection->openPort(i, "Quorel MIDI-OUT connection");
        connection_ = std::move(connection);
        return name;
      }
    } catch (const RtMidiError& e) {
      report(e);
    }
    return std::nullopt;
  }

  std::vector<std::string> virtualOutputPorts() const override {
    std::lock_guard lock(mutex_);
    return output_names_;
  }

  // The sequencer takes the message at once: no thread here is real-time, so
  // the brief lock is fine.
  void send(const ShortMessage& message, double) override {
    std::lock_guard lock(mutex_);
    try {
      if (source_) source_->sendMessage(message.bytes.data(), message.size);
      if (connection_) connection_->sendMessage(message.bytes.data(), message.size);
    } catch (const RtMidiError&) {
      // A vanished destination: the message is lost, the app goes on.
    }
  }

  bool createVirtualInput(const std::string& name) override {
    std::lock_guard lock(mutex_);
    if (input_) return true;
    try {
      auto input = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, client_name_);
      input->ignoreTypes(true, true, true);
      input->setCallback(&AlsaMidiManager::heard, this);
      input->openVirtualPort(name);
      input_ = std::move(input);
      return true;
    } catch (const RtMidiError& e) {
      report(e);
      return false;
    }
  }

  void setInputHandler(InputHandler handler) override { pump_.setHandler(std::move(handler)); }
  std::uint64_t droppedInput() const override { return pump_.dropped(); }

 private:
  // RtMidi's reader thread.
  static void heard(double, std::vector<unsigned char>* message, void* arg) {
    auto* self = static_cast<AlsaMidiManager*>(arg);
    if (!message) return;
    self->pump_.hear(message->data(), message->size());
    self->pump_.wake();
  }

  void report(const RtMidiError& e) const {
    if (log_) log_("MIDI (ALSA): " + e.getMessage());
  }

  std::string client_name_;
  LogLine log_;
  InputPump pump_;  // outlives the input whose thread feeds it
  mutable std::mutex mutex_;
  std::unique_ptr<RtMidiOut> source_;
  std::unique_ptr<RtMidiOut> connection_;
  std::unique_ptr<RtMidiIn> input_;
  std::vector<std::string> output_names_;
};

// alsa-lib writes each failure to standard error; where there is no
// sequencer that is noise, and the reason reaches the log as one line.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

std::unique_ptr<MidiManager> openAlsaMidiManager(const std::string& clientName, LogLine log) {
  // Whether the sequencer is there at all, asked of alsa-lib itself: RtMidi
  // would print its failure.
  snd_lib_error_set_handler(&quietAlsa);
  snd_seq_t* sequencer = nullptr;
  if (snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return nullptr;
  snd_seq_close(sequencer);
  return std::make_unique<AlsaMidiManager>(clientName, std::move(log));
}

}  // namespace quorel::midi
