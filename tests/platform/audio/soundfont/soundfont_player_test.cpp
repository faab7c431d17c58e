// The General MIDI player on banks made for each test: rendered offline at
// 48 kHz and measured in the samples.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gm_player_rig.h"
#include "platform/audio/instruments/soundfont/preset_set.h"
#include "platform/audio/instruments/soundfont/sf2_zones.h"
#include "sfz_test_util.h"
#include "soundfont_writer.h"

namespace quorel::testing::soundfont_player_tests {
namespace {

namespace sf = audio::soundfont;
using gm_player_rig::at;
using gm_player_rig::kRate;
using gm_player_rig::loopedSine;
using gm_player_rig::Player;

// Takes an amplitude ratio, hence 20 and not 10: half the amplitude is about -6 dB. A ratio of
// zero gives minus infinity, which fails a comparison with EXPECT_NEAR.
double db(double ratio) {
  return 20.0 * std::log10(ratio);
}

// The power of one frequency in a stretch of samples.
double power(const std::vector<float>& x, std::size_t from, std::size_t to, double hz) {
  // Goertzel's recurrence: one bin of a Fourier transform from two running values, with no need
  // for hz to fall on a whole bin.
  const double w = 2 * M_PI * hz / kRate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double n = static_cast<double>(to - from);
  // Dividing by n squared takes out the stretch's length: a sine of amplitude A at hz gives about
  // A*A/4, so 0.1 gives 0.0025. The stretch must not be empty.
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / (n * n);
}

// A preset on its own looped sine, answering every key at its frequency.
void addPreset(SfBank& bank, int bankNumber, int program, double hz,
               std::vector<SfGenerator> generators = {}) {
  const auto sample = static_cast<int>(bank.samples.size());
  // Root key 69 makes key 69 play at hz; key 57, twelve semitones lower, plays at half of it.
  bank.samples.push_back(loopedSine(hz, 69));
  generators.push_back({sf::kSampleModes, 1});
  // The format wants the sample id as the last generator of an instrument zone, so the caller's
  // generators go in front of it.
  generators.push_back({sf::kSampleId, sample});
  const auto instrument = static_cast<int>(bank.instruments.size());
  bank.instruments.push_back({"instrument", {{generators, {}}}});
  bank.presets.push_back({"preset", program, bankNumber, {{{{sf::kInstrument, instrument}}, {}}}});
}

struct PitchCase {
  std::string name;
  std::vector<SfGenerator> generators;
  int correction;
  int note;
  double expected;
  bool vorbis;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const PitchCase& c, std::ostream* os) {
  *os << c.name;
}

class SoundFontPitch : public ::testing::TestWithParam<PitchCase> {};

// Root key, key tracking, tuning and the sample's own rate and correction,
// and the loop that keeps the short sample sounding long after its end.
TEST_P(SoundFontPitch, AZoneSoundsAtItsPitchAndLoopsPastTheSampleEnd) {
  const PitchCase& c = GetParam();
  SfSample sample = loopedSine(441, 69, 0.25);
  sample.correction = c.correction;
  std::vector<SfGenerator> generators = c.generators;
  generators.push_back({sf::kSampleModes, 1});
  SfBank bank = oneSampleBank(sample, generators);
  bank.vorbis = c.vorbis;
  Player p(bank);
  p.send(0, 0x90, static_cast<std::uint8_t>(c.note), 127);
  const Rendered& out = p.render(1.5);
  // The tolerance of 0.2 % is about 3.5 cents, so the 30 and 50 cent cases cannot pass with their
  // tuning ignored.
  EXPECT_NEAR(frequency(out.left, at(0.1), at(0.24), kRate), c.expected, c.expected * 0.002);
  // A 0.25 s sample has run out well before 1.2 s at each pitch tested, so this window hears the
  // loop.
  EXPECT_NEAR(frequency(out.left, at(1.2), at(1.45), kRate), c.expected, c.expected * 0.002);
  EXPECT_GT(rms(out.left, at(1.2), at(1.45)), 0.5 * rms(out.left, at(0.1), at(0.24)))
      << "the loop holds the level after the sample's 0.25 s";
}

// Key 69 over root 57 is 12 semitones up, 882 Hz. Coarse -12 and fine 50 come to -1150 cents,
// about 227 Hz. At a scale tuning of 50 cents a key, 12 keys above the root give 600 cents, about
// 623.7 Hz.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoundFontPitch,
    ::testing::Values(
        PitchCase{"at its root", {}, 0, 69, 441.0, false},
        PitchCase{"an octave up", {}, 0, 81, 882.0, false},
        PitchCase{"overriding root key", {{sf::kOverridingRootKey, 57}}, 0, 69, 882.0, false},
        PitchCase{"coarse and fine tune",
                  {{sf::kCoarseTune, -12}, {sf::kFineTune, 50}},
                  0,
                  69,
                  441.0 / 2 * std::exp2(50.0 / 1200),
                  false},
        PitchCase{"half the scale tuning",
                  {{sf::kScaleTuning, 50}},
                  0,
                  81,
                  441.0 * std::exp2(0.5),
                  false},
        PitchCase{"the sample's correction", {}, -30, 69, 441.0 * std::exp2(-30.0 / 1200), false},
        PitchCase{"an Ogg Vorbis sample (SF3)", {}, 0, 81, 882.0, true}),
    [](const auto& test) {
      std::string name = test.param.name;
      // GoogleTest accepts letters, digits and underscores in a case's name, so "at its root"
      // becomes at_its_root. The names must stay distinct after this replacement.
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(SoundFontPlayer, ASampleWithoutLoopEndsAtItsEnd) {
  // The sample carries loop points, but without a kSampleModes generator the format's default is
  // not to loop.
  SfBank bank = oneSampleBank(loopedSine(441, 69, 0.25));
  Player p(bank);
  p.send(0, 0x90, 69, 127);
  const Rendered& out = p.render(0.6);
  EXPECT_GT(rms(out.left, at(0.05), at(0.2)), 0.01);
  EXPECT_EQ(rms(out.left, at(0.3), at(0.6)), 0.0);
}

TEST(SoundFontPlayer, ChannelTenPlaysTheDrumBankAndTheOthersTheirProgram) {
  SfBank bank;
  addPreset(bank, 0, 0, 441);
  addPreset(bank, 128, 0, 1102.5);
  Player p(bank);
  p.send(0, 0x90, 69, 127);  // channel 1
  p.send(0.4, 0x80, 69);
  p.send(0.5, 0x99, 69, 127);  // channel 10
  p.send(0.9, 0x89, 69);
  p.send(1.0, 0xC9, 25);  // a kit the bank lacks: the standard kit plays
  p.send(1.0, 0x99, 69, 127);
  const Rendered& out = p.render(1.4);
  EXPECT_NEAR(frequency(out.left, at(0.1), at(0.35), kRate), 441, 1);
  EXPECT_NEAR(frequency(out.left, at(0.6), at(0.85), kRate), 1102.5, 1);
  EXPECT_NEAR(frequency(out.left, at(1.1), at(1.35), kRate), 1102.5, 1);
}

TEST(SoundFontPlayer, AProgramChangeInMidSongTakesEffectOnItsFrameAndSparesTheSoundingNotes) {
  SfBank bank;
  addPreset(bank, 0, 0, 441);
  addPreset(bank, 0, 1, 735);
  Player p(bank);
  p.send(0, 0x90, 57, 127);  // held on across the change
  p.send(0, 0x90, 69, 127);
  p.send(0.4, 0x80, 69);
  p.send(0.5, 0xC0, 1);
  p.send(0.5, 0x90, 69, 127);
  const Rendered& out = p.render(1.0);
  // What leaks into 735 Hz while 441 Hz plays; the new program must rise far above this floor.
  const double before = power(out.left, at(0.1), at(0.35), 735);
  EXPECT_GT(power(out.left, at(0.1), at(0.35), 441), 1000 * before);
  // The new program starts on the change's frame; the held note stays on the
  // old one, an octave below.
  EXPECT_LT(power(out.left, at(0.46), at(0.5), 735),
            1e-3 * power(out.left, at(0.5), at(0.54), 735));
  EXPECT_GT(power(out.left, at(0.5), at(0.54), 735), 1000 * before);
  // Had the change moved the held note to the new preset, it would sound at 367.5 Hz and leave
  // this frequency empty.
  EXPECT_GT(power(out.left, at(0.6), at(0.95), 220.5), 1e-4);
  EXPECT_GT(power(out.left, at(0.6), at(0.95), 735), 1e-4);
  EXPECT_LT(power(out.left, at(0.6), at(0.95), 441), 1e-6);
}

TEST(SoundFontPlayer, ABankSelectChoosesItsBankAtTheNextProgramChangeAndAMissingOneFallsBack) {
  SfBank bank;
  addPreset(bank, 0, 5, 441);
  addPreset(bank, 8, 5, 551.25);
  struct Case {
    std::vector<std::pair<int, int>> controllers;  // before the program change
    double expected;
  };
  // Controller 0 picks the bank: 8 exists, while 3 does not and falls back to bank 0. Controller
  // 32 set to 1 must not keep bank 8 from being found.
  for (const Case& c : {Case{{{0, 8}}, 551.25}, Case{{{0, 8}, {32, 1}}, 551.25},
                        Case{{{0, 3}}, 441.0}, Case{{}, 441.0}}) {
    Player p(bank);
    for (auto [cc, value] : c.controllers) {
      p.send(0, 0xB0, static_cast<std::uint8_t>(cc), static_cast<std::uint8_t>(value));
    }
    p.send(0, 0xC0, 5);
    p.send(0, 0x90, 69, 127);
    const Rendered& out = p.render(0.4);
    EXPECT_NEAR(frequency(out.left, at(0.1), at(0.35), kRate), c.expected, 1);
  }
  // A bank select alone changes nothing until a program change follows.
  Player p(bank);
  p.send(0, 0xC0, 5);
  p.send(0, 0xB0, 0, 8);
  p.send(0, 0x90, 69, 127);
  EXPECT_NEAR(frequency(p.render(0.4).left, at(0.1), at(0.35), kRate), 441, 1);
}

// The volume envelope as SoundFont 2.04 draws it: delay, a linear attack,
// hold, a decay falling 100 dB in its time toward the sustain level in cB,
// then a release falling 100 dB in its time.
TEST(SoundFontPlayer, TheVolumeEnvelopeHasTheFormatsShape) {
  // Timecents, the format's unit of time: 0.5 s is -1200, 1 s is 0 and 0.1 s rounds to -3986.
  // Seconds must be above zero.
  auto timecents = [](double seconds) {
    return static_cast<int>(std::lround(1200 * std::log2(seconds)));
  };
  // On the clock of the render: delay to 0.1 s, attack to 0.3, hold to 0.4, decay until it meets
  // -30 dB at 0.7, sustain until the key comes up at 1.5.
  SfBank bank = oneSampleBank(loopedSine(441, 69, 1.0), {{sf::kSampleModes, 1},
                                                         {sf::kDelayVolEnv, timecents(0.1)},
                                                         {sf::kAttackVolEnv, timecents(0.2)},
                                                         {sf::kHoldVolEnv, timecents(0.1)},
                                                         {sf::kDecayVolEnv, timecents(1.0)},
                                                         {sf::kSustainVolEnv, 300},
                                                         {sf::kReleaseVolEnv, timecents(0.5)}});
  Player p(bank);
  p.send(0, 0x90, 69, 127);
  p.send(1.5, 0x80, 69);
  const Rendered& out = p.render(2.5);
  // A window of 10 ms is about 4.4 periods of 441 Hz: short enough to follow the slopes, long
  // enough for a fairly steady rms. A time under 0.005 s would make its start negative.
  auto level = [&](double t) { return rms(out.left, at(t - 0.005), at(t + 0.005)); };
  const double peak = level(0.35);
  EXPECT_LT(level(0.05), 1e-6) << "delay";
  EXPECT_NEAR(level(0.2) / peak, 0.5, 0.03) << "halfway up a linear attack";
  EXPECT_NEAR(level(0.39) / peak, 1.0, 0.02) << "hold";
  EXPECT_NEAR(db(level(0.5) / peak), -10.0, 0.5) << "0.1 s into a decay of 100 dB/s";
  EXPECT_NEAR(db(level(1.2) / peak), -30.0, 0.5) << "the sustain, 300 cB down";
  EXPECT_NEAR(db(level(1.6) / peak), -50.0, 1.0) << "0.1 s into a release of 200 dB/s";
  // From -30 dB at 200 dB/s the release reaches -100 dB at 1.85 s, before this window opens.
  EXPECT_LT(rms(out.left, at(2.05), at(2.5)), 1e-6) << "silent once released";
}

// A note 40 dB down (1000 cB at the format's 0.4) on a sine at half scale
// decays 100 dB in 2 s: 90 dB under full scale, after 1 s of it, nothing is
// heard and its voice ends, rather than 1 s later.
TEST(SoundFontPlayer, AVoiceEndsOnceItsDecayFallsUnderNinetyDecibelsBelowFullScale) {
  SfBank bank = oneSampleBank(loopedSine(441, 69, 1.0), {{sf::kSampleModes, 1},
                                                         {sf::kInitialAttenuation, 1000},
                                                         {sf::kDecayVolEnv, 1200},
                                                         {sf::kSustainVolEnv, 1000}});
  Player p(bank);
  p.send(0, 0x90, 69, 127);
  const Rendered& early = p.render(0.9);
  // The windows are centred on 0.425 s and 0.005 s, 0.42 s apart, and 1200 timecents are 2 s: at
  // 50 dB/s that is 21 dB.
  EXPECT_NEAR(db(rms(early.left, at(0.4), at(0.45)) / rms(early.left, at(0.0), at(0.01))), -21, 1.5)
      << "the decay runs its course until then";
  EXPECT_EQ(p.player.activeVoiceCount(), 1);
  // Goes on from 0.9 s to 1.2 s; the output keeps what was rendered before, so the windows below
  // still count from the start.
  const Rendered& out = p.render(0.3);
  EXPECT_EQ(p.player.activeVoiceCount(), 0);
  EXPECT_GT(rms(out.left, at(0.85), at(0.9)), 0) << "heard until then";
  EXPECT_EQ(rms(out.left, at(1.1), at(1.2)), 0) << "and nothing after";
}

TEST(SoundFontPlayer, TheSustainPedalHoldsReleasedNotesUntilItComesUp) {
  SfBank bank = oneSampleBank(loopedSine(441, 69),
                              {{sf::kSampleModes, 1}, {sf::kReleaseVolEnv, -2400}});  // 0.25 s
  Player p(bank);
  p.send(0, 0xB0, 64, 127);
  p.send(0, 0x90, 69, 127);
  p.send(0.2, 0x80, 69);
  p.send(1.0, 0xB0, 64, 0);
  const Rendered& out = p.render(1.6);
  const double held = rms(out.left, at(0.1), at(0.2));
  // Without the pedal the note-off at 0.2 s would have silenced the note by 0.45 s.
  EXPECT_NEAR(rms(out.left, at(0.8), at(0.95)), held, held * 0.02) << "held by the pedal";
  EXPECT_LT(rms(out.left, at(1.3), at(1.6)), 1e-5) << "released when it comes up";
}

TEST(SoundFontPlayer, ANoteEndedOnTheFrameItStartsSoundsTenMillisecondsAndRingsOut) {
  SfBank bank = oneSampleBank(loopedSine(441, 69),
                              {{sf::kSampleModes, 1}, {sf::kReleaseVolEnv, -2400}});  // 0.25 s
  Player p(bank);
  p.send(0.1, 0x90, 69, 127);
  p.send(0.1, 0x80, 69);
  const Rendered& out = p.render(0.5);
  const double level = rms(out.left, at(0.1), at(0.11));
  EXPECT_GT(level, 0.1) << "it sounds until its shortest length";
  // The release starts at 0.11 s and the window is centred on 0.14 s: 0.03 s of a 100 dB fall
  // lasting 0.25 s is 12 dB.
  EXPECT_NEAR(db(rms(out.left, at(0.135), at(0.145)) / level), -100.0 * 0.03 / 0.25, 1.0)
      << "then falls at its release's rate";
}

TEST(SoundFontPlayer, ThePitchWheelBendsOverTheRangeRpnZeroSets) {
  SfBank bank = oneSampleBank(loopedSine(441, 69), {{sf::kSampleModes, 1}});
  Player p(bank);
  p.send(0, 0x90, 69, 127);
  // Low seven bits first: 0x7F, 0x7F is 16383, which is 8191 above the middle of 8192, hence the
  // 8191/8192 below.
  p.send(0, 0xE0, 0x7F, 0x7F);  // all the way up: 2 semitones until RPN 0 says
  // Controllers 101 and 100 select RPN 0 and must come before the data entry: 6 sets 12 semitones,
  // 38 sets 0 cents.
  p.send(0.5, 0xB0, 101, 0);
  p.send(0.5, 0xB0, 100, 0);
  p.send(0.5, 0xB0, 6, 12);
  p.send(0.5, 0xB0, 38, 0);
  // 0x20 as the high seven bits is 4096, half way from the middle to the bottom: -6 semitones of
  // the 12, about 311.8 Hz.
  p.send(1.0, 0xE0, 0x00, 0x20);  // half way down
  p.send(1.5, 0xB0, 121, 0);      // reset: the wheel to the middle, the range kept
  p.send(1.5, 0xE0, 0x7F, 0x7F);
  const Rendered& out = p.render(2.0);
  const double up = 8191.0 / 8192.0;
  EXPECT_NEAR(frequency(out.left, at(0.1), at(0.45), kRate), 441 * std::exp2(2 * up / 12), 0.5);
  // No wheel message came with the new range, so the bend already held must widen by itself, from
  // about 495 Hz to nearly 882 Hz.
  EXPECT_NEAR(frequency(out.left, at(0.6), at(0.95), kRate), 441 * std::exp2(up), 1.0);
  EXPECT_NEAR(frequency(out.left, at(1.1), at(1.45), kRate), 441 * std::exp2(-0.5), 0.5);
  // A reset that cleared the range too would give about 495 Hz here.
  EXPECT_NEAR(frequency(out.left, at(1.6), at(1.95), kRate), 441 * std::exp2(up), 1.0);
}

TEST(SoundFontPlayer, VolumeExpressionAndVelocityFollowTheFormatsCurvesAndAttenuationItsFactor) {
  struct Case {
    std::string name;
    std::vector<SfGenerator> generators;
    std::vector<std::pair<int, int>> controllers;
    int velocity;
    double expectedDb;  // against velocity 127 at full volume
  };
  // The curves square the value, so decibels are 40 times the logarithm: 64 gives about -11.9 dB
  // and 32 about -24 dB. 100 cB are 10 dB, of which 0.4 is 4 dB.
  const std::vector<Case> cases = {
      {"velocity 64: (64/127)^2", {}, {}, 64, 40 * std::log10(64.0 / 127)},
      {"volume 64", {}, {{7, 64}}, 127, 40 * std::log10(64.0 / 127)},
      {"expression 32", {}, {{11, 32}}, 127, 40 * std::log10(32.0 / 127)},
      {"100 cB of attenuation at 0.4", {{sf::kInitialAttenuation, 100}}, {}, 127, -4.0},
  };
  auto levelOf = [](const Case& c) {
    std::vector<SfGenerator> generators = c.generators;
    generators.push_back({sf::kSampleModes, 1});
    Player p(oneSampleBank(loopedSine(441, 69), generators));
    // Full volume is set first, so the result does not depend on the volume a player starts with;
    // a case's own controller 7 comes later and replaces it.
    p.send(0, 0xB0, 7, 127);
    for (auto [cc, value] : c.controllers) {
      p.send(0, 0xB0, static_cast<std::uint8_t>(cc), static_cast<std::uint8_t>(value));
    }
    p.send(0, 0x90, 69, static_cast<std::uint8_t>(c.velocity));
    return rms(p.render(0.4).left, at(0.2), at(0.35));
  };
  const double reference = levelOf({"", {}, {}, 127, 0});
  for (const Case& c : cases) EXPECT_NEAR(db(levelOf(c) / reference), c.expectedDb, 0.1) << c.name;
}

// Adds a stereo pair of samples (441 Hz left, 735 Hz right) to the bank and
// an instrument playing them as two hard-panned zones; returns the
// instrument's index.
int addStereoPair(SfBank& bank) {
  SfSample left = loopedSine(441, 69), right = loopedSine(735, 69);
  left.type = 4;
  right.type = 2;
  // One loop for both sides: whole periods of each.
  right.loopStart = left.loopStart = 12000;
  // The periods are 100 and 60 frames, and 300 is a multiple of both, so 9000 frames hold 90
  // periods on the left and 150 on the right. The end, 21000, stays inside the 22050 frames of a
  // 0.5 s sample.
  right.loopEnd = left.loopEnd = 12000 + 300 * 30;
  const auto first = static_cast<int>(bank.samples.size());
  bank.samples.push_back(left);
  bank.samples.push_back(right);
  bank.instruments.push_back(
      {"stereo",
       {{{{sf::kPan, -500}, {sf::kSampleModes, 1}, {sf::kSampleId, first}}, {}},
        {{{sf::kPan, 500}, {sf::kSampleModes, 1}, {sf::kSampleId, first + 1}}, {}}}});
  return static_cast<int>(bank.instruments.size()) - 1;
}

TEST(SoundFontPlayer, AHardPannedPairOfZonesPlaysAsOneStereoVoice) {
  SfBank bank;
  const int stereo = addStereoPair(bank);
  bank.presets.push_back({"stereo", 0, 0, {{{{sf::kInstrument, stereo}}, {}}}});
  Player p(bank);
  // Two zones, one region: the pair was joined when the bank was built, before a note was played.
  EXPECT_EQ(p.regions, 1u);
  p.send(0, 0x90, 69, 127);
  const Rendered& out = p.render(0.4);
  EXPECT_NEAR(frequency(out.left, at(0.1), at(0.35), kRate), 441, 1);
  EXPECT_NEAR(frequency(out.right, at(0.1), at(0.35), kRate), 735, 1);
  EXPECT_EQ(p.player.activeVoiceCount(), 1);
}

// The polyphony counts sample streams, as General MIDI players do: a stereo
// note takes two, and the busiest channel's oldest voice makes room for it.
TEST(SoundFontPlayer, ThePolyphonyCountsAStereoVoiceAsTwoStreams) {
  SfBank bank;
  bank.samples = {loopedSine(441, 69)};
  bank.instruments.push_back({"mono", {{{{sf::kSampleModes, 1}, {sf::kSampleId, 0}}, {}}}});
  const int stereo = addStereoPair(bank);
  bank.presets.push_back({"mono", 0, 0, {{{{sf::kInstrument, 0}}, {}}}});
  bank.presets.push_back({"stereo", 1, 0, {{{{sf::kInstrument, stereo}}, {}}}});
  Player p(bank, {.voices = 4});
  // Four mono notes fit; a stereo one on another channel takes the places of
  // the two oldest (counted as one voice, it would have taken one).
  for (int k = 0; k < 4; ++k) p.send(0.01 * k, 0x90, static_cast<std::uint8_t>(60 + 2 * k), 100);
  p.render(0.2);
  EXPECT_EQ(p.player.activeVoiceCount(), 4);
  p.send(0.2, 0xC1, 1);
  p.send(0.2, 0x91, 69, 100);
  p.render(0.5);
  // Four streams are room for the stereo note's two and two mono notes, so three voices. Counting
  // voices instead would leave four.
  EXPECT_EQ(p.player.activeVoiceCount(), 3);
}

TEST(SoundFontPlayer, ANoteOfAnExclusiveClassCutsTheOthersOfItsClass) {
  SfBank bank;
  bank.samples = {loopedSine(441, 69), loopedSine(735, 69)};
  // Each zone's root is its single key, so key 42 plays at 441 Hz and key 46 at 735 Hz, and the
  // pitch tells which one sounds.
  bank.instruments.push_back({"hats",
                              {{{range(sf::kKeyRange, 42, 42),
                                 {sf::kExclusiveClass, 1},
                                 {sf::kSampleModes, 1},
                                 {sf::kOverridingRootKey, 42},
                                 {sf::kSampleId, 0}},
                                {}},
                               {{range(sf::kKeyRange, 46, 46),
                                 {sf::kExclusiveClass, 1},
                                 {sf::kSampleModes, 1},
                                 {sf::kOverridingRootKey, 46},
                                 {sf::kSampleId, 1}},
                                {}}}});
  bank.presets.push_back({"kit", 0, 128, {{{{sf::kInstrument, 0}}, {}}}});
  Player p(bank);
  p.send(0, 0x99, 46, 127);
  // Key 46 gets no note-off, so the shared class 1 is what must end it.
  p.send(0.3, 0x99, 42, 127);
  const Rendered& out = p.render(0.6);
  EXPECT_NEAR(frequency(out.left, at(0.1), at(0.25), kRate), 735, 1);
  EXPECT_NEAR(frequency(out.left, at(0.4), at(0.55), kRate), 441, 1) << "the open hat is cut";
}

// Rendering one song loads what it plays: only the zones on its keys.
TEST(SoundFontPresets, OnlyTheRequestedPresetsAndKeysAreLoaded) {
  SfBank bank;
  bank.samples = {loopedSine(441, 69, 1.0), loopedSine(735, 69, 1.0), loopedSine(882, 69, 1.0)};
  bank.instruments.push_back({"split",
                              {{{range(sf::kKeyRange, 0, 59), {sf::kSampleId, 0}}, {}},
                               {{range(sf::kKeyRange, 60, 127), {sf::kSampleId, 1}}, {}}}});
  bank.instruments.push_back({"other", {{{{sf::kSampleId, 2}}, {}}}});
  bank.presets.push_back({"split", 0, 0, {{{{sf::kInstrument, 0}}, {}}}});
  bank.presets.push_back({"other", 1, 0, {{{{sf::kInstrument, 1}}, {}}}});
  const std::vector<std::uint8_t> bytes = writeBank(bank);
  const auto source = sf::memoryBank(bytes);
  const sf::ReadResult read = sf::readBank(*source, "test.sf2");
  ASSERT_TRUE(read) << read.error;
  sf::PresetRequest request{0, {}};
  // Key 64 lies in the split's upper zone, 60 to 127, so sample 1 must be loaded and sample 0 left
  // out, though both belong to the requested preset.
  request.keys.set(64);
  sf::PresetSetResult one = sf::buildPresetSet(*source, *read.bank, {&request, 1});
  EXPECT_EQ(one.set->regions, 1u);
  EXPECT_FALSE(one.set->samples.has(0));
  EXPECT_TRUE(one.set->samples.has(1));
  EXPECT_FALSE(one.set->samples.has(2));
  // One second of 16-bit mono at 44.1 kHz is 88200 bytes; the bound, 176400, is what two such
  // samples would need.
  EXPECT_LT(one.set->samples.bytes, 2 * 44100 * 2);
  sf::PresetSetResult all = sf::buildWholeBank(*source, *read.bank);
  EXPECT_EQ(all.set->regions, 3u);
  EXPECT_GE(all.set->samples.bytes, 3 * 44100 * 2);
}

}  // namespace
}  // namespace quorel::testing::soundfont_player_tests
