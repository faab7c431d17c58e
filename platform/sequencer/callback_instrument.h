#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/sequencer/sequence.h"

namespace quorel::sequencer {

// A MIDI destination of our own that hands every channel message to one
// handler, on the MIDI delivery thread, with the message's due time.
class CallbackInstrument final : public MidiDestination {
 public:
  using Handler =
      std::function<void(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                         audio::DueTime at)>;

  CallbackInstrument(std::string name, Handler handler)
      : name_(std::move(name)), handler_(std::move(handler)) {}

  const std::string& name() const { return name_; }
  void receiveMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                   audio::DueTime at) override {
    if (handler_) handler_(status, data1, data2, at);
  }

 private:
  std::string name_;
  Handler handler_;
};

}  // namespace quorel::sequencer
