// What an SFZ file's filters, envelopes, LFOs, curves, crossfades,
// keyswitches, controllers, pedal and wheel do to the sound: small
// instruments over sines, rendered offline and measured against the value the
// format implies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/audio/instruments/sfz/sfz_filter.h"
#include "platform/audio/instruments/sfz/sfz_filter_blocks.h"
#include "platform/audio/instruments/sfz/sfz_instrument.h"
#include "sfz_test_util.h"
#include "temp_dir.h"

namespace quorel::testing {
namespace {
namespace listen {

using audio::SfzInstrument;
constexpr double kRate = 48000;

std::size_t at(double seconds) {
  return static_cast<std::size_t>(std::llround(seconds * kRate));
}

double db(double ratio) {
  return 20 * std::log10(ratio);
}

// Each sample is a 0.5 sine at 48 kHz, named after its frequency, played at
// its own pitch on note 60.
struct ListenCase {
  std::string name;
  std::string sfz;
  std::function<void(SfzInstrument&, OfflineRenderer&)> play;
  std::function<void(const Rendered&)> check;
};

void PrintTo(const ListenCase& c, std::ostream* os) {
  *os << c.name;
}

class SfzListen : public ::testing::TestWithParam<ListenCase> {
 protected:
  void SetUp() override {
    WavSpec spec;
    spec.sampleRate = 48000;
    for (int hz : {300, 440, 700, 800, 1600}) {
      writeWav(dir_ / ("s" + std::to_string(hz) + ".wav"), sine(hz, 48000, 3.0), spec);
    }
  }
  TempDir dir_;
};

// A note held from the start for `seconds`.
std::function<void(SfzInstrument&, OfflineRenderer&)> hold(double seconds, int velocity = 127) {
  return [seconds, velocity](SfzInstrument& instrument, OfflineRenderer& r) {
    instrument.startNote(60, velocity, 0, 0.0);
    r.run(seconds);
  };
}

// The level of a held 0.5 sine measured where the filter has settled, against
// a response in dB.
std::function<void(const Rendered&)> levelIs(double expectedDb, double tolerance = 0.2) {
  return [expectedDb, tolerance](const Rendered& out) {
    const double level = rms(out.left, at(0.3), at(0.8)) / (0.5 / std::sqrt(2.0));
    EXPECT_NEAR(db(level), expectedDb, tolerance);
  };
}

// Butterworth magnitudes: order n, at f over the cutoff.
double butterworthDb(int order, double ratio) {
  return -10 * std::log10(1 + std::pow(ratio, 2 * order));
}

// A 2-pole low-pass of quality q at f over the cutoff; the resonance in dB is
// the gain at the cutoff, so 0 dB is q = 1.
double lowpassDb(double ratio, double q = 1.0) {
  const double r2 = ratio * ratio;
  return -10 * std::log10((1 - r2) * (1 - r2) + r2 / (q * q));
}
double highpassDb(double ratio, double q = 1.0) {
  return lowpassDb(1 / ratio, q);
}

std::vector<ListenCase> listenCases() {
  const std::string base = "<global> pitch_keycenter=60 amp_veltrack=0\n";
  std::vector<ListenCase> cases;
  // The textbook responses of the filter types, at the note's own frequency.
  // A 2-pole filter's resonance is its gain at the cutoff (0 dB: q = 1); the
  // 4-pole one is a Butterworth.
  cases.push_back({"LowPass2PoleAt400HzMeasuredAt800", base + "<region> sample=s800.wav cutoff=400",
                   hold(1.0), levelIs(lowpassDb(2))});
  cases.push_back({"LowPass2PoleAt400HzMeasuredAt1600",
                   base + "<region> sample=s1600.wav fil_type=lpf_2p cutoff=400", hold(1.0),
                   levelIs(lowpassDb(4))});
  cases.push_back({"LowPass1Pole", base + "<region> sample=s800.wav fil_type=lpf_1p cutoff=400",
                   hold(1.0), levelIs(butterworthDb(1, 2))});
  cases.push_back({"LowPass4Pole", base + "<region> sample=s800.wav fil_type=lpf_4p cutoff=400",
                   hold(1.0), levelIs(butterworthDb(4, 2))});
  cases.push_back({"HighPass2Pole", base + "<region> sample=s800.wav fil_type=hpf_2p cutoff=1600",
                   hold(1.0), levelIs(highpassDb(0.5))});
  cases.push_back({"ResonancePeaksAtTheCutoff",
                   base + "<region> sample=s800.wav cutoff=800 resonance=12", hold(1.0),
                   levelIs(12.0)});
  cases.push_back({"SecondFilterInSeries",
                   base + "<region> sample=s800.wav cutoff=400 fil2_type=hpf_2p cutoff2=1600",
                   hold(1.0), levelIs(lowpassDb(2) + highpassDb(0.5), 0.3)});
  cases.push_back({"CutoffFollowsAController",
                   base + "<region> sample=s800.wav cutoff=100 cutoff_oncc74=2400",
                   [](SfzInstrument& instrument, OfflineRenderer& r) {
                     instrument.setController(74, 127, 0, 0.0);  // two octaves up: 400 Hz
                     hold(1.0)(instrument, r);
                   },
                   levelIs(lowpassDb(2))});
  cases.push_back({"CutoffFollowsTheKey",
                   base + "<region> sample=s800.wav cutoff=200 fil_keytrack=100 fil_keycenter=48",
                   hold(1.0), levelIs(lowpassDb(2))});

  // A filter envelope opens a low-pass from 200 Hz to 1,600 Hz over a second:
  // the 800 Hz sine comes up from -21 dB to its full level smoothly.
  cases.push_back(
      {"FilterEnvelopeSweeps",
       base +
           "<region> sample=s800.wav cutoff=200 fileg_attack=1 fileg_sustain=100 fileg_depth=3600",
       hold(1.6), [](const Rendered& out) {
         const double full = 0.5 / std::sqrt(2.0);
         EXPECT_NEAR(db(rms(out.left, at(0.04), at(0.06)) / full), lowpassDb(800 / 222.0), 1.0);
         EXPECT_NEAR(db(rms(out.left, at(1.2), at(1.5)) / full), lowpassDb(0.5), 0.2);
         // Rising while the cutoff climbs towards the note (past it, the
         // q = 1 peak of 1.25 dB a little under the cutoff moves beyond it).
         double previous = 0;
         for (int w = 0; w < 8; ++w) {
           const double level = rms(out.left, at(0.1 * w + 0.01), at(0.1 * w + 0.09));
           EXPECT_GT(level, previous) << "window " << w;
           previous = level;
         }
         // No steps: the wave never jumps more than a clean 800 Hz sine at
         // the filter's highest gain does.
         EXPECT_LT(largestStep(out.left, at(0.01), at(1.5)),
                   2 * M_PI * 800 / kRate * 0.5 * 1.155 * 1.05);
       }});

  // An amplitude LFO at 4 Hz, 6 dB deep: the level swings 12 dB, 8 times in 2 s.
  cases.push_back({"AmplitudeLfoRateAndDepth",
                   base + "<region> sample=s440.wav amplfo_freq=4 amplfo_depth=6", hold(2.3),
                   [](const Rendered& out) {
                     std::vector<double> levels;
                     for (double t = 0.1; t < 2.1; t += 0.005)
                       levels.push_back(peak(out.left, at(t), at(t + 0.005)));
                     const double high = *std::max_element(levels.begin(), levels.end());
                     const double low = *std::min_element(levels.begin(), levels.end());
                     EXPECT_NEAR(db(high / 0.5), 6.0, 0.3);
                     EXPECT_NEAR(db(low / 0.5), -6.0, 0.3);
                     int rises = 0;
                     for (std::size_t i = 1; i < levels.size(); ++i) {
                       if (levels[i - 1] < 0.5 && levels[i] >= 0.5) ++rises;
                     }
                     EXPECT_EQ(rises, 8);
                   }});
  // An LFO this fast is stepped more often than a slow one; at 30 Hz it still
  // swings the full 12 dB, 30 times a second.
  cases.push_back(
      {"FastAmplitudeLfoKeepsItsRateAndDepth",
       base + "<region> sample=s1600.wav amplfo_freq=30 amplfo_depth=6", hold(1.2),
       [](const Rendered& out) {
         std::vector<double> levels;
         for (double t = 0.1; t < 1.1; t += 0.001)
           levels.push_back(peak(out.left, at(t), at(t + 0.001)));
         EXPECT_NEAR(db(*std::max_element(levels.begin(), levels.end()) / 0.5), 6.0, 0.3);
         EXPECT_NEAR(db(*std::min_element(levels.begin(), levels.end()) / 0.5), -6.0, 0.3);
         int rises = 0;
         for (std::size_t i = 1; i < levels.size(); ++i) {
           if (levels[i - 1] < 0.5 && levels[i] >= 0.5) ++rises;
         }
         EXPECT_EQ(rises, 30);
       }});
  // lfo2's rate follows lfo1, a square at +1 for its first two seconds: 2 Hz
  // and 4 more, 6 swings a second (an amplitude LFO too slow to matter comes
  // first in the voice's list, and must not be the one followed).
  cases.push_back({"LfoRateFollowsTheNumberedLfo",
                   base + "<region> sample=s1600.wav amplfo_freq=0.1 amplfo_depth=0.01 lfo1_wave=3 "
                          "lfo1_freq=0.25 lfo2_freq=2 lfo2_freq_lfo1=4 lfo2_volume=6",
                   hold(1.3), [](const Rendered& out) {
                     std::vector<double> levels;
                     for (double t = 0.1; t < 1.1; t += 0.002)
                       levels.push_back(peak(out.left, at(t), at(t + 0.002)));
                     int rises = 0;
                     for (std::size_t i = 1; i < levels.size(); ++i) {
                       if (levels[i - 1] < 0.5 && levels[i] >= 0.5) ++rises;
                     }
                     EXPECT_EQ(rises, 6);
                   }});
  cases.push_back(
      {"PitchLfoSwingsTheFrequency",
       base + "<region> sample=s440.wav pitchlfo_freq=2 pitchlfo_depth=100", hold(1.1),
       [](const Rendered& out) {
         // Around the top of the swing (0.125 s) a semitone up, the bottom (0.375 s) one down.
         EXPECT_NEAR(frequency(out.left, at(0.1), at(0.15), kRate), 440 * std::exp2(1 / 12.0), 4);
         EXPECT_NEAR(frequency(out.left, at(0.35), at(0.40), kRate), 440 * std::exp2(-1 / 12.0), 4);
       }});
  cases.push_back({"PitchEnvelopeGlidesDown",
                   base + "<region> sample=s440.wav pitcheg_depth=1200 pitcheg_decay=0.5",
                   hold(1.0), [](const Rendered& out) {
                     EXPECT_NEAR(frequency(out.left, at(0.0), at(0.02), kRate), 880, 25);
                     EXPECT_NEAR(frequency(out.left, at(0.6), at(0.9), kRate), 440, 1);
                   }});

  // amp_velcurve_64=0.25: velocity 64 at a quarter, 32 halfway to it from zero.
  cases.push_back({"VelocityCurve",
                   "<region> pitch_keycenter=60 sample=s440.wav amp_velcurve_64=0.25",
                   [](SfzInstrument& instrument, OfflineRenderer& r) {
                     const int velocities[] = {32, 64, 127};
                     for (int i = 0; i < 3; ++i) {
                       instrument.startNote(60, velocities[i], 0, 0.3 * i);
                       instrument.stopNote(60, 0, 0.3 * i + 0.2);
                     }
                     r.run(1.0);
                   },
                   [](const Rendered& out) {
                     EXPECT_NEAR(peak(out.left, at(0.05), at(0.15)), 0.5 * 0.125, 0.005);
                     EXPECT_NEAR(peak(out.left, at(0.35), at(0.45)), 0.5 * 0.25, 0.005);
                     EXPECT_NEAR(peak(out.left, at(0.65), at(0.75)), 0.5, 0.005);
                   }});
  // A crossfade in over velocities 0..100, at velocity 50: -3 dB on the power
  // curve, -6 dB on the gain curve.
  cases.push_back({"VelocityCrossfadeMidpointPower",
                   base + "<region> sample=s440.wav xfin_lovel=0 xfin_hivel=100", hold(0.3, 50),
                   [](const Rendered& out) {
                     EXPECT_NEAR(peak(out.left, at(0.1), at(0.2)), 0.5 * std::sqrt(0.5), 0.005);
                   }});
  cases.push_back({"VelocityCrossfadeMidpointGain",
                   base + "<region> sample=s440.wav xfin_lovel=0 xfin_hivel=100 xf_velcurve=gain",
                   hold(0.3, 50), [](const Rendered& out) {
                     EXPECT_NEAR(peak(out.left, at(0.1), at(0.2)), 0.25, 0.005);
                   }});
  cases.push_back({"ControllerCrossfadeMovesWhileItSounds",
                   base + "<region> sample=s440.wav xfout_locc1=0 xfout_hicc1=127 xf_cccurve=gain",
                   [](SfzInstrument& instrument, OfflineRenderer& r) {
                     instrument.startNote(60, 127, 0, 0.0);
                     instrument.setController(1, 127, 0, 0.2);
                     r.run(0.4);
                   },
                   [](const Rendered& out) {
                     EXPECT_NEAR(peak(out.left, at(0.05), at(0.15)), 0.5, 0.005);
                     EXPECT_LT(peak(out.left, at(0.21), at(0.4)), 1e-4);
                   }});

  // Two articulations on the same key, chosen by the keys 36 and 37.
  cases.push_back({"Keyswitch",
                   base +
                       "<group> lokey=50 hikey=80 sw_lokey=36 sw_hikey=37 sw_default=36\n"
                       "<region> sample=s440.wav sw_last=36\n<region> sample=s700.wav sw_last=37",
                   [](SfzInstrument& instrument, OfflineRenderer& r) {
                     instrument.startNote(60, 127, 0, 0.0);
                     instrument.stopNote(60, 0, 0.2);
                     instrument.startNote(37, 127, 0, 0.25);
                     instrument.stopNote(37, 0, 0.26);
                     instrument.startNote(60, 127, 0, 0.3);
                     r.run(0.5);
                   },
                   [](const Rendered& out) {
                     EXPECT_NEAR(frequency(out.left, at(0.05), at(0.15), kRate), 440, 1);
                     EXPECT_LT(peak(out.left, at(0.22), at(0.3)), 1e-4);  // the switch is silent
                     EXPECT_NEAR(frequency(out.left, at(0.35), at(0.45), kRate), 700, 1);
                   }});
  // A release sample after a second's hold comes 6 dB down with rt_decay=6.
  cases.push_back({"ReleaseTriggerWithDecay",
                   base + "<region> sample=s300.wav ampeg_release=0.01\n"
                          "<region> sample=s700.wav trigger=release rt_decay=6",
                   [](SfzInstrument& instrument, OfflineRenderer& r) {
                     instrument.startNote(60, 127, 0, 0.0);
                     instrument.stopNote(60, 0, 1.0);
                     r.run(1.5);
                   },
                   [](const Rendered& out) {
                     EXPECT_NEAR(frequency(out.left, at(0.5), at(0.9), kRate), 300, 1);
                     EXPECT_NEAR(frequency(out.left, at(1.05), at(1.25), kRate), 700, 1);
                     EXPECT_NEAR(peak(out.left, at(1.05), at(1.25)), 0.5 * std::pow(10, -6 / 20.0),
                                 0.005);
                   }});
  // The pedal holds a note let go while it is down, until it comes up.
  cases.push_back({"SustainPedal", base + "<region> sample=s440.wav ampeg_release=0.05",
                   [](SfzInstrument& instrument, OfflineRenderer& r) {
                     instrument.startNote(60, 127, 0, 0.0);
                     instrument.setController(64, 127, 0, 0.1);
                     instrument.stopNote(60, 0, 0.2);
                     instrument.setController(64, 0, 0, 0.8);
                     r.run(1.2);
                   },
                   [](const Rendered& out) {
                     EXPECT_NEAR(peak(out.left, at(0.5), at(0.78)), 0.5, 0.005);
                     EXPECT_LT(peak(out.left, at(0.86), at(1.2)), 1e-4);
                   }});
  cases.push_back({"ResetAllControllersLiftsThePedal",
                   base + "<region> sample=s440.wav ampeg_release=0.05",
                   [](SfzInstrument& instrument, OfflineRenderer& r) {
                     instrument.startNote(60, 127, 0, 0.0);
                     instrument.setController(64, 127, 0, 0.1);
                     instrument.stopNote(60, 0, 0.2);
                     instrument.setController(121, 0, 0, 0.4);
                     r.run(0.6);
                   },
                   [](const Rendered& out) {
                     EXPECT_NEAR(peak(out.left, at(0.3), at(0.38)), 0.5, 0.005);
                     EXPECT_LT(peak(out.left, at(0.46), at(0.6)), 1e-4);
                   }});
  // A full bend up is bend_up cents (200 by default); down is bend_down.
  cases.push_back({"FullBendUpIs200Cents", base + "<region> sample=s440.wav",
                   [](SfzInstrument& instrument, OfflineRenderer& r) {
                     instrument.setPitchBend(8191, 0, 0.0);
                     hold(0.5)(instrument, r);
                   },
                   [](const Rendered& out) {
                     EXPECT_NEAR(frequency(out.left, at(0.1), at(0.4), kRate),
                                 440 * std::exp2(200 / 1200.0), 0.5);
                   }});
  cases.push_back({"FullBendDownFollowsBendDown", base + "<region> sample=s440.wav bend_down=-1200",
                   [](SfzInstrument& instrument, OfflineRenderer& r) {
                     instrument.startNote(60, 127, 0, 0.0);
                     instrument.setPitchBend(-8192, 0, 0.25);
                     r.run(0.5);
                   },
                   [](const Rendered& out) {
                     EXPECT_NEAR(frequency(out.left, at(0.05), at(0.2), kRate), 440, 0.5);
                     EXPECT_NEAR(frequency(out.left, at(0.3), at(0.45), kRate), 220, 0.5);
                   }});
  // What a MIDI file or keyboard sends: the wheel as two 7-bit bytes (here
  // 0x3000, halfway up) and the pedal as controller 64.
  cases.push_back({"MidiInputBendsAndHolds", base + "<region> sample=s440.wav ampeg_release=0.05",
                   [](SfzInstrument& instrument, OfflineRenderer& r) {
                     instrument.receiveMidi(0xE0, 0x00, 0x60, 0.0);
                     instrument.receiveMidi(0x90, 60, 127, 0.0);
                     instrument.receiveMidi(0xB0, 64, 127, 0.1);
                     instrument.receiveMidi(0x80, 60, 0, 0.2);
                     instrument.receiveMidi(0xB0, 64, 0, 0.6);
                     r.run(0.8);
                   },
                   [](const Rendered& out) {
                     EXPECT_NEAR(frequency(out.left, at(0.3), at(0.55), kRate),
                                 440 * std::exp2(100 / 1200.0), 0.5);
                     EXPECT_LT(peak(out.left, at(0.66), at(0.8)), 1e-4);
                   }});
  // A controller takes effect on the frame of its stamp.
  cases.push_back({"ControllerLandsOnItsFrame",
                   base + "<region> sample=s440.wav amplitude=0 amplitude_oncc1=100",
                   [](SfzInstrument& instrument, OfflineRenderer& r) {
                     instrument.startNote(60, 127, 0, 0.0);
                     instrument.setController(1, 127, 0, 0.25);
                     r.run(0.4);
                   },
                   [](const Rendered& out) {
                     EXPECT_EQ(peak(out.left, 0, at(0.25)), 0.0f);
                     EXPECT_GT(std::abs(out.left[at(0.25) + 8]), 0.0f);
                     EXPECT_NEAR(peak(out.left, at(0.26), at(0.4)), 0.5, 0.005);
                   }});
  cases.push_back({"VolumeFollowsAControllerThroughACurve",
                   base + "<region> sample=s440.wav volume_oncc7=-12 volume_curvecc7=2",
                   [](SfzInstrument& instrument, OfflineRenderer& r) {
                     instrument.setController(7, 0, 0, 0.0);  // curve 2 is inverted: all of -12 dB
                     hold(0.3)(instrument, r);
                   },
                   [](const Rendered& out) {
                     EXPECT_NEAR(db(peak(out.left, at(0.1), at(0.2)) / 0.5), -12, 0.1);
                   }});
  // locc/hicc choose by the controller's value when the note starts; set_cc
  // gives its value before any controller moves.
  cases.push_back({"ControllerRangesChooseTheRegion",
                   "<control> set_cc20=100\n" + base +
                       "<region> sample=s300.wav hicc20=63\n<region> sample=s700.wav locc20=64",
                   [](SfzInstrument& instrument, OfflineRenderer& r) {
                     instrument.startNote(60, 127, 0, 0.0);
                     instrument.stopNote(60, 0, 0.2);
                     instrument.setController(20, 10, 0, 0.25);
                     instrument.startNote(60, 127, 0, 0.3);
                     r.run(0.5);
                   },
                   [](const Rendered& out) {
                     EXPECT_NEAR(frequency(out.left, at(0.05), at(0.15), kRate), 700, 1);
                     EXPECT_NEAR(frequency(out.left, at(0.35), at(0.45), kRate), 300, 1);
                   }});
  cases.push_back({"ControllerStartsARegion",
                   base + "<region> sample=s440.wav on_locc20=100 on_hicc20=127",
                   [](SfzInstrument& instrument, OfflineRenderer& r) {
                     instrument.startNote(60, 127, 0, 0.0);  // no region answers a key
                     instrument.setController(20, 110, 0, 0.2);
                     instrument.setController(20, 120, 0, 0.3);  // already inside: nothing new
                     r.run(0.5);
                   },
                   [](const Rendered& out) {
                     EXPECT_EQ(peak(out.left, 0, at(0.2)), 0.0f);
                     EXPECT_NEAR(peak(out.left, at(0.21), at(0.5)), 0.5, 0.005);
                   }});
  cases.push_back({"ChannelRangeChoosesTheRegion",
                   base + "<region> sample=s300.wav\n<region> sample=s700.wav lochan=10 hichan=10",
                   [](SfzInstrument& instrument, OfflineRenderer& r) {
                     instrument.startNote(60, 127, 0, 0.0);
                     instrument.stopNote(60, 0, 0.2);
                     instrument.startNote(60, 127, 9, 0.3);
                     r.run(0.5);
                   },
                   [](const Rendered& out) {
                     EXPECT_NEAR(peak(out.left, at(0.05), at(0.15)), 0.5, 0.005);  // one region
                     EXPECT_NEAR(peak(out.left, at(0.35), at(0.45)), 1.0, 0.05);   // both
                   }});
  // Extended controller 133 is the key: a hold that grows with it.
  cases.push_back({"KeyAsAnExtendedController",
                   base +
                       "<region> sample=s440.wav ampeg_hold=0 ampeg_holdcc133=0.4 ampeg_decay=0.01 "
                       "ampeg_sustain=0 ampeg_decay_shape=0",
                   [](SfzInstrument& instrument, OfflineRenderer& r) {
                     instrument.startNote(60, 127, 0, 0.0);  // 60/127 of 0.4 s: 0.19 s
                     r.run(0.5);
                   },
                   [](const Rendered& out) {
                     EXPECT_NEAR(peak(out.left, at(0.15), at(0.18)), 0.5, 0.005);
                     EXPECT_LT(peak(out.left, at(0.21), at(0.5)), 1e-4);
                   }});
  // A voice decayed to silence frees its slot though its key is still down.
  cases.push_back({"ADecayToZeroSustainEndsTheVoiceWhileTheKeyIsHeld",
                   base + "<region> sample=s440.wav ampeg_decay=0.1 "
                          "ampeg_sustain=0",
                   [](SfzInstrument& instrument, OfflineRenderer& r) {
                     instrument.startNote(60, 127, 0, 0.0);
                     r.run(0.05);
                     EXPECT_EQ(instrument.activeVoiceCount(), 1);
                     r.run(0.2);
                     EXPECT_EQ(instrument.activeVoiceCount(), 0);
                   },
                   [](const Rendered& out) {
                     EXPECT_GT(peak(out.left, 0, at(0.05)), 0.1f);
                     EXPECT_EQ(peak(out.left, at(0.11), at(0.25)), 0.0f);
                   }});
  cases.push_back({"RegionDelayWaitsBeforeTheSample", base + "<region> sample=s440.wav delay=0.1",
                   hold(0.3), [](const Rendered& out) {
                     EXPECT_EQ(peak(out.left, 0, at(0.1)), 0.0f);
                     EXPECT_NEAR(peak(out.left, at(0.1), at(0.3)), 0.5, 0.005);
                   }});
  return cases;
}

TEST_P(SfzListen, SoundsAsTheFormatSays) {
  const ListenCase& c = GetParam();
  writeText(dir_ / "test.sfz", c.sfz + "\n");
  std::vector<std::string> log;
  SfzInstrument instrument([&](std::string_view line) { log.emplace_back(line); });
  auto loaded = instrument.loadInstrument(dir_ / "test.sfz");
  ASSERT_TRUE(loaded.ok) << loaded.error;
  for (const auto& line : log) ADD_FAILURE() << line;
  OfflineRenderer r(instrument);
  c.play(instrument, r);
  c.check(r.out());
}

INSTANTIATE_TEST_SUITE_P(Cases, SfzListen, ::testing::ValuesIn(listenCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

}  // namespace listen

// A voice's filter runs four frames at a time (a mono voice's frames in one
// vector, a stereo voice's in pairs), each block of four at the coefficients
// of its middle while the response glides. Carried from block to block, both
// forms must give what the section gives frame by frame at those
// coefficients, and, while the response stands, what the filter's own pass
// gives.
TEST(SfzVoiceFilter, FourFramesAtATimeItFiltersAsFrameByFrameDoes) {
  using audio::sfz::BlockSection;
  using audio::sfz::FrameLanes;
  using audio::sfz::PairSection;
  using audio::sfz::VoiceFilter;
  VoiceFilter pass, framed;
  pass.setup(audio::sfz::FilterType::Lpf2p, 2);
  framed.setup(audio::sfz::FilterType::Lpf2p, 2);
  constexpr int kBlock = 64;
  float blockWorst = 0, pairWorst = 0, passWorst = 0, loudest = 0;
  float reference[2][2] = {};  // channel, z1/z2
  FrameLanes blockState[2] = {}, pairState{};
  int frame = 0;
  for (int block = 0; block < 60; ++block) {
    // Still for a while, then a resonant sweep upwards.
    const float cutoff =
        block < 20 ? 500.0f : 500.0f * std::exp2(static_cast<float>(block - 20) / 8);
    pass.set(cutoff, 9.0f, 0.0f, 48000.0);
    framed.set(cutoff, 9.0f, 0.0f, 48000.0);
    std::vector<float> in[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    for (int j = 0; j < kBlock; ++j, ++frame) {
      in[0][static_cast<std::size_t>(j)] =
          static_cast<float>(std::sin(frame * 0.05) + 0.3 * std::sin(frame * 1.3));
      in[1][static_cast<std::size_t>(j)] =
          static_cast<float>(std::sin(frame * 0.11) * ((frame / 97) % 2 ? 1 : -1));
    }
    std::vector<float> passed[2] = {in[0], in[1]};
    const bool still = !pass.gliding();
    pass.process(passed[0].data(), passed[1].data(), kBlock);
    VoiceFilter::Section section = framed.beginSection();
    for (int j = 0; j < kBlock; j += 4) {
      const auto k = audio::sfz::lerp(section.from, section.to,
                                      (static_cast<float>(j) + 2.5f) / static_cast<float>(kBlock));
      FrameLanes want[2];
      for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 4; ++i) {
          const float x = in[c][static_cast<std::size_t>(j + i)];
          float& z1 = reference[c][0];
          float& z2 = reference[c][1];
          const float y = k.b0 * x + z1;
          z1 = k.b1 * x - k.a1 * y + z2;
          z2 = k.b2 * x - k.a2 * y;
          want[c][i] = y;
          loudest = std::max(loudest, std::abs(y));
          if (still) {
            passWorst =
                std::max(passWorst, std::abs(y - passed[c][static_cast<std::size_t>(j + i)]));
          }
        }
        const FrameLanes got =
            BlockSection(k).run(audio::sfz::loadLanes(in[c].data() + j), blockState[c]);
        for (int i = 0; i < 4; ++i)
          blockWorst = std::max(blockWorst, std::abs(got[i] - want[c][i]));
      }
      const PairSection pair(k);
      for (int half = 0; half < 2; ++half) {
        const auto at = static_cast<std::size_t>(j + 2 * half);
        const FrameLanes x{in[0][at], in[1][at], in[0][at + 1], in[1][at + 1]};
        const FrameLanes got = pair.run(x, pairState);
        for (int i = 0; i < 4; ++i) {
          pairWorst = std::max(pairWorst, std::abs(got[i] - want[i % 2][2 * half + i / 2]));
        }
      }
    }
    framed.endSection(section);
  }
  // The resonance rings: the comparison has something to see. The forms sum
  // in other orders, so they agree to the rounding of the loudest output.
  EXPECT_GT(loudest, 1.0f);
  EXPECT_LT(blockWorst, 1e-4f * loudest) << loudest;
  EXPECT_LT(pairWorst, 1e-4f * loudest) << loudest;
  EXPECT_LT(passWorst, 1e-4f * loudest) << loudest;
}

}  // namespace
}  // namespace quorel::testing
