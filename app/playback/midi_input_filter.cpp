/*
 * Filters each batch in two passes: a backward one marks the controller and bend messages that a
 * later one replaces, then a forward one spends the budget and emits payloads. The budget and the
 * set of forwarded notes outlast the call, so a note-off can match a note-on from an earlier
 * batch.
 */
#include "app/playback/midi_input_filter.h"

#include <algorithm>
#include <vector>

namespace quorel {

namespace {
constexpr std::uint8_t kNoteOff = 0x80, kNoteOn = 0x90, kController = 0xB0, kPitchBend = 0xE0;

// One index per channel and data byte, below 16 * 128: status 0x91 with note 60 gives 128 + 60 =
// 188. Controllers use it too, with their number in place of the note.
std::size_t noteKey(const midi::ShortMessage& m) {
  return static_cast<std::size_t>(m.bytes[0] & 0x0F) * 128 + (m.bytes[1] & 0x7F);
}
int pageChannel(const midi::ShortMessage& m) {
  return (m.bytes[0] & 0x0F) + 1;
}
// A note-on with velocity 0 counts as a note-off.
bool isNoteOff(const midi::ShortMessage& m) {
  const std::uint8_t type = m.bytes[0] & 0xF0;
  return type == kNoteOff || (type == kNoteOn && m.bytes[2] == 0);
}
}  // namespace

bool MidiInputFilter::spend(double now) {
  // The first call, or a clock that went back, only sets the reference time, so the elapsed time
  // below is never negative.
  if (!started_ || now < last_refill_) {
    started_ = true;
    last_refill_ = now;
  }
  // After 0.1 s, 20 tokens come back, but never beyond 64 in total.
  tokens_ = std::min(kBurst, tokens_ + (now - last_refill_) * kPerSecond);
  last_refill_ = now;
  if (tokens_ < 1.0) return false;
  tokens_ -= 1.0;
  return true;
}

std::size_t MidiInputFilter::take(std::span<const midi::ShortMessage> messages, double now,
                                  const std::function<void(bridge::Json)>& emit) {
  // Which controller and bend messages a later one of the same kind replaces.
  std::vector<bool> superseded(messages.size(), false);
  std::bitset<16 * 128> controllerSeen;
  std::bitset<16> bendSeen;
  for (std::size_t i = messages.size(); i-- > 0;) {
    const midi::ShortMessage& m = messages[i];
    if (m.size != 3) continue;
    const std::uint8_t type = m.bytes[0] & 0xF0;
    if (type == kController) {
      const std::size_t key = noteKey(m);
      superseded[i] = controllerSeen[key];
      controllerSeen.set(key);
    } else if (type == kPitchBend) {
      const std::size_t channel = m.bytes[0] & 0x0F;
      superseded[i] = bendSeen[channel];
      bendSeen.set(channel);
    }
  }

  std::size_t dropped = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const midi::ShortMessage& m = messages[i];
    if (m.size != 3 || superseded[i]) continue;
    const std::uint8_t type = m.bytes[0] & 0xF0;
    const int channel = pageChannel(m);
    const int data1 = m.bytes[1] & 0x7F, data2 = m.bytes[2] & 0x7F;
    if (isNoteOff(m)) {
      const std::size_t key = noteKey(m);
      // Note-offs spend no tokens, so an empty budget can't leave a forwarded note hanging; a
      // second note-off finds the bit cleared and is skipped.
      if (!forwarded_on_[key]) continue;
      forwarded_on_.reset(key);
      emit({{"type", "noteOff"}, {"channel", channel}, {"note", data1}, {"velocity", data2}});
      continue;
    }
    if (type != kNoteOn && type != kController && type != kPitchBend) continue;
    if (!spend(now)) {
      ++dropped;
      continue;
    }
    if (type == kNoteOn) {
      // Set only once the budget has paid, so the note-off of a dropped note-on is held back too.
      forwarded_on_.set(noteKey(m));
      emit({{"type", "noteOn"}, {"channel", channel}, {"note", data1}, {"velocity", data2}});
    } else if (type == kController) {
      emit({{"type", "controlChange"},
            {"channel", channel},
            {"controller", data1},
            {"value", data2}});
    } else {
      // Two 7-bit halves, high one last: 64 and 0 give 8192 - 8192 = 0, the centre.
      emit({{"type", "pitchBend"}, {"channel", channel}, {"value", (data2 << 7 | data1) - 8192}});
    }
  }
  return dropped;
}

}  // namespace quorel
