#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/audio/instruments/sfz/sfz_compact_list.h"

namespace quorel::audio::sfz {

enum class Trigger : std::uint8_t { Attack, Release, First, Legato };
enum class LoopMode : std::uint8_t { Unset, NoLoop, OneShot, LoopContinuous, LoopSustain };
enum class OffMode : std::uint8_t { Fast, Normal, Time };
enum class FilterType : std::uint8_t {
  Lpf1p,
  Hpf1p,
  Lpf2p,
  Hpf2p,
  Bpf2p,
  Brf2p,
  Lpf4p,
  Hpf4p,
  Lpf6p,
  Hpf6p,
  Pkf2p,
  Lsh,
  Hsh,
  Peq,
  Apf1p,
  Bpf1p,
  Brf1p,
};
// How a crossfade turns its position (0..1) into a gain.
enum class CrossfadeCurve : std::uint8_t { Power, Gain };

// Controllers a region may name: the 128 MIDI ones and the format's extended
// numbers above them, which we take but do not drive.
inline constexpr int kControllerCount = 512;
inline constexpr int kCurveCount = 256;
inline constexpr int kMaxLfos = 16;
inline constexpr int kEqBands = 3;

// An opcode's share of a controller: `amount` at the controller's full value,
// shaped by curve `curve` (0: linear, see the <curve> header).
struct CcAmount {
  int cc = 0;
  float amount = 0.0f;
  int curve = 0;
};
// A target's controllers, most often none: add one with push_back({cc,
// amount, curve}), read them with a range for.
using CcAmounts = CompactList<CcAmount>;

// An envelope generator as the text gives it: seconds, percent, cents.
struct EgDesc {
  float delay = 0, start = 0, attack = 0, hold = 0, decay = 0, sustain = 0, release = 0;
  float vel2delay = 0, vel2attack = 0, vel2hold = 0, vel2decay = 0, vel2sustain = 0,
        vel2release = 0;
  float depth = 0, vel2depth = 0;  // cents (filter and pitch envelopes)
  // Hold and decay that shorten as keys rise (SoundFont's keynumTo*Hold and
  // keynumTo*Decay): timecents per key above 60.
  float key2hold = 0, key2decay = 0;
  // Curvature of each stage: 0 is linear, negative falls fast and then slowly.
  float attackShape = 0, decayShape = 0, releaseShape = 0;
  CcAmounts delayCc, startCc, attackCc, holdCc, decayCc, sustainCc, releaseCc, depthCc;
};

// A low-frequency oscillator and where it goes. The older amplfo, fillfo and
// pitchlfo are LFOs of this kind with one target each.
struct LfoDesc {
  bool used = false;
  int wave = 1;  // 0 triangle, 1 sine, 2 pulse 75 %, 3 square, 4 pulse 25 %, 5 pulse 12.5 %, 6 saw
                 // up, 7 saw down
  float freq = 0, phase = 0, delay = 0, fade = 0;  // Hz, 0..1, s, s
  float volume = 0, pitch = 0, cutoff = 0;         // dB, cents, cents at full swing
  CcAmounts freqCc, phaseCc, delayCc, fadeCc, volumeCc, pitchCc, cutoffCc;
  std::vector<std::pair<int, float>> freqLfo;  // another LFO (index) swinging the rate by Hz
};

struct FilterDesc {
  FilterType type = FilterType::Lpf2p;
  float cutoff = -1;              // Hz; below zero: no filter
  float resonance = 0, gain = 0;  // dB
  float keytrack = 0;             // cents per key
  int keycenter = 60;
  float veltrack = 0;  // cents at full velocity
  float random = 0;    // cents
  CcAmounts cutoffCc, resonanceCc, gainCc;
};

struct EqBandDesc {
  float freq = 0, bw = 1, gain = 0, vel2gain = 0, vel2freq = 0;  // Hz, octaves, dB
  CcAmounts freqCc, bwCc, gainCc;
};

// A crossfade by controller: in over [inLo, inHi], out over [outLo, outHi].
struct CcCrossfade {
  int cc = 0;
  int inLo = 0, inHi = 0, outLo = 127, outHi = 127;
};

// The amplitude envelope's own defaults: full sustain, a short release, and
// the decay and release curves of the format's reference player.
inline EgDesc amplitudeEnvelopeDefaults() {
  EgDesc eg;
  eg.sustain = 100;
  eg.release = 0.001f;
  eg.decayShape = eg.releaseShape = -10.3616f;
  return eg;
}

inline EqBandDesc eqBandAt(float hz) {
  EqBandDesc band;
  band.freq = hz;
  return band;
}

// One region as the SFZ text describes it, after header inheritance. Values
// keep the file's units (dB, percent, cents, seconds, sample frames).
struct RegionDesc {
  std::string sample;  // resolved path, empty when the region names none
  int lokey = 0, hikey = 127;
  int lovel = 0, hivel = 127;
  int lochan = 1, hichan = 16;  // MIDI channels as the file counts them, 1..16
  float lorand = 0.0f, hirand = 1.0f;
  int seqLength = 1, seqPosition = 1;
  Trigger trigger = Trigger::Attack;
  int pitchKeycenter = -1;  // -1: from the sample's own root key, else 60
  float pitchKeytrack = 100.0f;
  int transpose = 0;
  float tune = 0.0f;
  float volume = 0.0f;
  float globalVolume = 0.0f, masterVolume = 0.0f, groupVolume = 0.0f;
  float amplitude = 100.0f;
  float pan = 0.0f;
  float width = 100.0f;
  bool invertPhase = false;
  float ampVeltrack = 100.0f;
  float ampKeytrack = 0.0f;  // dB per key
  int ampKeycenter = 60;
  float ampRandom = 0.0f;                          // dB
  std::vector<std::pair<int, float>> ampVelcurve;  // explicit points, velocity -> 0..1
  float pitchRandom = 0.0f, pitchVeltrack = 0.0f;  // cents
  int bendUp = 200, bendDown = -200;               // cents
  EgDesc ampeg = amplitudeEnvelopeDefaults();
  EgDesc fileg, pitcheg;
  bool filegUsed = false, pitchegUsed = false;
  LfoDesc amplfo, fillfo, pitchlfo;
  std::vector<LfoDesc> lfos;  // lfo1 first
  std::array<FilterDesc, 2> filters;
  std::array<EqBandDesc, kEqBands> eq{eqBandAt(50), eqBandAt(500), eqBandAt(5000)};
  CcAmounts volumeCc, amplitudeCc, panCc, widthCc, tuneCc, gainCc, ampVeltrackCc;
  float delay = 0, delayRandom = 0;  // s
  CcAmounts delayCc;
  std::int64_t offset = 0, offsetRandom = 0;
  CcAmounts offsetCc;     // frames at full swing
  std::int64_t end = -1;  // last frame played, -1: to the end of the sample
  LoopMode loopMode = LoopMode::Unset;
  std::int64_t loopStart = -1, loopEnd = -1;  // -1: from the sample's own loop
  int loopCount = 0;                          // 0: for ever
  std::int64_t group = 0;
  std::int64_t offBy = 0;
  OffMode offMode = OffMode::Fast;
  float offTime = 0.006f;                // s, the fade of off_mode=time
  int polyphony = 0, notePolyphony = 0;  // 0: no limit
  float rtDecay = 0;                     // dB per second a release trigger loses
  int sustainCc = 64;
  // Crossfades by key and velocity (in from lo to hi, out from lo to hi).
  int xfinLokey = 0, xfinHikey = 0, xfoutLokey = 127, xfoutHikey = 127;
  int xfinLovel = 0, xfinHivel = 0, xfoutLovel = 127, xfoutHivel = 127;
  CrossfadeCurve xfKeycurve = CrossfadeCurve::Power, xfVelcurve = CrossfadeCurve::Power,
                 xfCccurve = CrossfadeCurve::Power;
  std::vector<CcCrossfade> xfCc;
  // Keyswitches: the keys that switch, the switch this region answers to.
  int swLokey = -1, swHikey = -1;  // -1: not given
  int swLast = -1, swLolast = -1, swHilast = -1, swDefault = -1;
  // locc/hicc conditions: the region plays only while controller `cc` is in
  // [lo, hi]; on_locc/on_hicc: a controller moving into the range starts it.
  struct CcRange {
    int cc, lo, hi;
  };
  std::vector<CcRange> ccRanges;
  std::vector<CcRange> onCcRanges;
};

enum class ApplyResult { Applied, Unknown, BadValue };

// Sets one opcode on a region. `sample` paths are taken as they are; the
// parser resolves them beforehand.
ApplyResult applyOpcode(RegionDesc& region, std::string_view name, std::string_view value);

// The leading number of a value ("0.5", "100%", "-3dB"); false when none.
bool parseNumber(std::string_view text, double& out);

// A MIDI note from a number ("60") or a name ("c4", "c#4", "db4", "C-1"),
// with C4 = 60; -1 when it is neither or out of 0..127.
int parseNote(std::string_view text);

// An opcode's name with each run of digits taken out and replaced by 'N'
// ("lfo2_freq_oncc74" -> "lfoN_freq_onccN" with 2 and 74); false when a
// number is too large or there are more than `kMaxNameNumbers`.
inline constexpr int kMaxNameNumbers = 3;
struct OpcodeName {
  std::string pattern;
  int numbers[kMaxNameNumbers] = {};
  int count = 0;
};
bool splitOpcodeName(std::string_view name, OpcodeName& out);

}  // namespace quorel::audio::sfz
