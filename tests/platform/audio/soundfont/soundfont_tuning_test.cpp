// The General MIDI player's scale/octave tunings: each pitch class of the
// channels a message names moved by its cents, measured in the rendered
// samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "gm_player_rig.h"
#include "platform/audio/instruments/soundfont/sf2_zones.h"
#include "sfz_test_util.h"
#include "soundfont_writer.h"

namespace quorel::testing::soundfont_tuning_tests {
namespace {

namespace sf = audio::soundfont;
using gm_player_rig::at;
using gm_player_rig::kRate;
using gm_player_rig::loopedSine;
using gm_player_rig::Player;

using Body = std::vector<std::uint8_t>;

constexpr std::uint8_t kNonRealTime = 0x7E, kRealTime = 0x7F;
constexpr std::uint8_t kAllDevices = 0x7F;

// The channel mask's three bytes: channels 15 and 16, 8 to 14, 1 to 7.
struct Mask {
  std::uint8_t ff, gg, hh;
};
constexpr Mask kChannel1{0x00, 0x00, 0x01};
constexpr Mask kAllChannels{0x03, 0x7F, 0x7F};

constexpr int kA = 9;  // A's pitch class

// The 1-byte form: every pitch class at 0 cents but `pitchClass` at `cents`.
Body oneByteTuning(std::uint8_t universal, Mask mask, int pitchClass, int cents,
                   std::uint8_t device = kAllDevices) {
  Body body = {universal, device, 0x08, 0x08, mask.ff, mask.gg, mask.hh};
  for (int i = 0; i < 12; ++i)
    body.push_back(static_cast<std::uint8_t>(i == pitchClass ? 64 + cents : 64));
  return body;
}

// The 2-byte form, `value` the 14 bits of `pitchClass` (0x2000: 0 cents).
Body twoByteTuning(std::uint8_t universal, Mask mask, int pitchClass, int value) {
  Body body = {universal, kAllDevices, 0x08, 0x09, mask.ff, mask.gg, mask.hh};
  for (int i = 0; i < 12; ++i) {
    const int v = i == pitchClass ? value : 0x2000;
    body.push_back(static_cast<std::uint8_t>(v >> 7));
    body.push_back(static_cast<std::uint8_t>(v & 0x7F));
  }
  return body;
}

const Body kGmSystemOn = {kNonRealTime, kAllDevices, 0x09, 0x01};

// A bank whose one preset sounds 441 Hz on key 69 (A4) and follows the
// keyboard everywhere else.
SfBank sineBank() {
  return oneSampleBank(loopedSine(441, 69), {{sf::kSampleModes, 1}});
}

double hzOf(int note, double cents) {
  return 441.0 * std::exp2((100.0 * (note - 69) + cents) / 1200.0);
}

// Within a cent.
constexpr double kCent = 5.8e-4;

struct TuningCase {
  const char* name;
  Body message;
  int channel;  // the note's, 0..15
  int note;
  double cents;  // what the note is moved by
};

// One case after another on one player (a player takes long to build), each
// from equal temperament: GM System On first, then the case's message, then
// its note.
TEST(ScaleTuning, MovesEachNoteOfTheChannelsInItsMaskByItsPitchClassesCents) {
  const std::vector<TuningCase> cases = {
      {"1-byte, real-time", oneByteTuning(kRealTime, kChannel1, kA, 50), 0, 69, 50},
      {"1-byte, non-real-time", oneByteTuning(kNonRealTime, kChannel1, kA, 50), 0, 69, 50},
      {"the same pitch class an octave down", oneByteTuning(kRealTime, kChannel1, kA, 50), 0, 57,
       50},
      {"another pitch class keeps equal temperament", oneByteTuning(kRealTime, kChannel1, kA, 50),
       0, 70, 0},
      {"the lowest step, -64 cents", oneByteTuning(kRealTime, kChannel1, kA, -64), 0, 69, -64},
      {"a device ID of its own", oneByteTuning(kRealTime, kChannel1, kA, 50, 0x10), 0, 69, 50},
      {"2-byte, +25 cents", twoByteTuning(kRealTime, kChannel1, kA, 0x2800), 0, 69, 25},
      {"2-byte, its lowest, -100 cents", twoByteTuning(kNonRealTime, kChannel1, kA, 0), 0, 69,
       -100},
      {"a channel outside the mask", oneByteTuning(kRealTime, kChannel1, kA, 50), 1, 69, 0},
      {"channel 16, from the mask's first byte",
       oneByteTuning(kRealTime, {0x02, 0x00, 0x00}, kA, 50), 15, 69, 50},
      {"channel 15 is not channel 16", oneByteTuning(kRealTime, {0x02, 0x00, 0x00}, kA, 50), 14, 69,
       0},
      {"channel 8, from the middle byte", oneByteTuning(kRealTime, {0x00, 0x01, 0x00}, kA, 50), 7,
       69, 50},
      {"channel 7 is not channel 8", oneByteTuning(kRealTime, {0x00, 0x01, 0x00}, kA, 50), 6, 69,
       0},
      {"the whole mask reaches channel 16", oneByteTuning(kNonRealTime, kAllChannels, kA, 50), 15,
       69, 50},
  };
  Player p(sineBank());
  constexpr double kEach = 0.3;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TuningCase& c = cases[i];
    const double t = kEach * static_cast<double>(i);
    const auto status = static_cast<std::uint8_t>(0x90 | c.channel);
    p.sysex(t, kGmSystemOn);
    p.sysex(t, c.message);
    p.send(t, status, static_cast<std::uint8_t>(c.note), 127);
    p.send(t + kEach - 0.05, static_cast<std::uint8_t>(0x80 | c.channel),
           static_cast<std::uint8_t>(c.note));
  }
  const Rendered& out = p.render(kEach * static_cast<double>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TuningCase& c = cases[i];
    const double t = kEach * static_cast<double>(i);
    const double expected = hzOf(c.note, c.cents);
    EXPECT_NEAR(frequency(out.left, at(t + 0.05), at(t + kEach - 0.06), kRate), expected,
                expected * kCent)
        << c.name;
  }
}

// One note held through the messages, and struck again, on channel 1.
TEST(ScaleTuning, RealTimeMovesTheSoundingNotesNonRealTimeAndGmOnWaitForTheNextAnd121KeepsIt) {
  Player p(sineBank());
  p.send(0, 0x90, 69, 127);
  p.sysex(0.4, oneByteTuning(kNonRealTime, kChannel1, kA, 50));
  p.send(0.8, 0x80, 69);
  p.send(0.8, 0x90, 69, 127);
  p.sysex(1.2, oneByteTuning(kRealTime, kChannel1, kA, -30));
  p.send(1.6, 0xB0, 121, 0);
  p.sysex(2.0, kGmSystemOn);
  p.send(2.4, 0x80, 69);
  p.send(2.4, 0x90, 69, 127);
  const Rendered& out = p.render(2.8);
  struct Stretch {
    double from;
    double cents;
    const char* what;
  };
  for (const Stretch& s : {Stretch{0.05, 0, "before any tuning"},
                           Stretch{0.45, 0, "a non-real-time tuning leaves a sounding note"},
                           Stretch{0.85, 50, "and the next note takes it"},
                           Stretch{1.25, -30, "a real-time one moves the sounding note"},
                           Stretch{1.65, -30, "reset all controllers keeps the tuning"},
                           Stretch{2.05, -30, "GM System On leaves the sounding note"},
                           Stretch{2.45, 0, "and the next is in equal temperament"}}) {
    const double expected = hzOf(69, s.cents);
    EXPECT_NEAR(frequency(out.left, at(s.from), at(s.from + 0.3), kRate), expected,
                expected * kCent)
        << s.what;
  }
}

// After a tuning of A by +50 cents on every channel, none of these moves it
// or ends the process: each would set A to another value if it were read.
TEST(ScaleTuning, AMalformedTruncatedOversizedOrUnknownMessageChangesNothing) {
  const Body valid = oneByteTuning(kRealTime, kAllChannels, kA, -64);
  auto edited = [&](auto edit) {
    Body body = valid;
    edit(body);
    return body;
  };
  struct Case {
    const char* name;
    Body body;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"the universal ID alone", {kRealTime}},
      {"truncated by a pitch class", edited([](Body& b) { b.pop_back(); })},
      {"one byte too many", edited([](Body& b) { b.push_back(0x40); })},
      {"a status byte among the values", edited([](Body& b) { b[10] = 0xF7; })},
      {"a status byte in the mask", edited([](Body& b) { b[4] = 0x83; })},
      {"the 2-byte form at the 1-byte length", edited([](Body& b) { b[3] = 0x09; })},
      {"the 2-byte form a byte short",
       [] {
         Body b = twoByteTuning(kRealTime, kAllChannels, kA, 0);
         b.pop_back();
         return b;
       }()},
      {"a single-note tuning change", edited([](Body& b) { b[3] = 0x02; })},
      {"a manufacturer's message", edited([](Body& b) { b[0] = 0x41; })},
      {"longer than any message an instrument reads",
       edited([](Body& b) { b.resize(audio::kMaxSysExBytes + 1, 0x00); })},
      {"GM System On with a byte more", {kNonRealTime, kAllDevices, 0x09, 0x01, 0x00}},
      {"GM System On as a real-time message", {kRealTime, kAllDevices, 0x09, 0x01}},
  };
  // One case after another, each on a note of its own.
  Player p(sineBank());
  constexpr double kEach = 0.3;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const double t = kEach * static_cast<double>(i);
    p.sysex(t, oneByteTuning(kRealTime, kAllChannels, kA, 50));
    p.sysex(t, cases[i].body);
    p.send(t, 0x90, 69, 127);
    p.send(t + kEach - 0.05, 0x80, 69);
  }
  const Rendered& out = p.render(kEach * static_cast<double>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const double t = kEach * static_cast<double>(i);
    EXPECT_NEAR(frequency(out.left, at(t + 0.05), at(t + kEach - 0.06), kRate), hzOf(69, 50),
                hzOf(69, 50) * kCent)
        << cases[i].name;
  }
}

}  // namespace
}  // namespace quorel::testing::soundfont_tuning_tests
