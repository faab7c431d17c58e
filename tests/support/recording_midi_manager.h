#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/midi/midi_manager.h"

namespace quorel::testing {

// A MIDI manager that keeps what is sent through it, with each message's due
// time, and lets a test play into its destination. As on a real system, a
// message sent before a source exists goes nowhere.
class RecordingMidiManager final : public midi::MidiManager {
 public:
  struct Sent {
    midi::ShortMessage message;
    double at;
  };

  std::string describe() const override { return "recording"; }
  void removeAllVirtualOutputs() override {
    std::lock_guard lock(mutex_);
    ++removals;
    outputs_.clear();
  }
  bool createVirtualOutput(const std::string& name) override {
    std::lock_guard lock(mutex_);
    outputs_.push_back(name);
    ++outputsMade;
    return true;
  }
  std::optional<std::string> connectToFirstDestination() override {
    ++connections;
    return destination;
  }
  std::vector<std::string> virtualOutputPorts() const override {
    std::lock_guard lock(mutex_);
    return outputs_;
  }
  void send(const midi::ShortMessage& message, double at) override {
    std::lock_guard lock(mutex_);
    if (!outputs_.empty()) sent_.push_back({message, at});
  }
  bool createVirtualInput(const std::string& name) override {
    inputs.push_back(name);
    return true;
  }
  void setInputHandler(InputHandler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  // Plays messages into the destination, as one arrival, on the test's thread.
  void play(const std::vector<midi::ShortMessage>& messages) {
    InputHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    if (handler) handler(messages);
  }
  std::uint64_t droppedInput() const override { return droppedBeforeHandler.load(); }
  bool hasInputHandler() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(handler_);
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  void clearSent() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }

  std::optional<std::string> destination;  // what connectToFirstDestination finds
  int outputsMade = 0, removals = 0, connections = 0;
  std::vector<std::string> inputs;
  // What a real system's side would have dropped before the handler.
  std::atomic<std::uint64_t> droppedBeforeHandler{0};

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> outputs_;
  std::vector<Sent> sent_;
  InputHandler handler_;
};

inline midi::ShortMessage shortMessage(std::uint8_t status, std::uint8_t data1,
                                       std::uint8_t data2) {
  return {{status, data1, data2}, 3};
}

}  // namespace quorel::testing
