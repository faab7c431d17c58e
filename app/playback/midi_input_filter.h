#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/bridge/json.h"
#include "platform/midi/midi_manager.h"

namespace quorel {

// Turns what a keyboard plays into the page's "quorel-midi-in" payloads, and
// keeps a flood from drowning the page:
// - controllers and pitch bend that arrive together are coalesced: of one
//   controller (or one channel's bend) only the latest value goes on;
// - note-ons, controllers and bends spend from a budget of kBurst messages
//   that refills at kPerSecond; beyond it they are dropped;
// - a note-off goes on exactly when its note-on went on, so the page never
//   hears an end without a start, nor misses the end of what it heard;
// - anything else (aftertouch, program changes) is not forwarded.
//
// Payloads (channels 1-16, as the page numbers them):
//   {"type": "noteOn", "channel", "note", "velocity"}
//   {"type": "noteOff", "channel", "note", "velocity"}   (release velocity)
//   {"type": "controlChange", "channel", "controller", "value"}
//   {"type": "pitchBend", "channel", "value"}             (-8192...8191)
//
// One thread at a time (the MIDI manager's input thread).
class MidiInputFilter {
 public:
  static constexpr double kBurst = 64.0;
  static constexpr double kPerSecond = 200.0;

  // `now` on the app's clock. Calls `emit` for each payload, in order; returns
  // how many messages the budget dropped.
  std::size_t take(std::span<const midi::ShortMessage> messages, double now,
                   const std::function<void(bridge::Json)>& emit);

 private:
  bool spend(double now);

  double tokens_ = kBurst;
  double last_refill_ = 0.0;
  bool started_ = false;
  std::bitset<16 * 128> forwarded_on_;  // notes whose note-on the page heard
};

}  // namespace quorel
