#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/instruments/sfz/sfz_curves.h"
#include "platform/audio/instruments/sfz/sfz_parser.h"
#include "platform/audio/instruments/sfz/sfz_region.h"
#include "platform/audio/instruments/sfz/sfz_sample.h"

namespace quorel::audio::sfz {

// A region ready to play: mapping, gains and envelope in the units the voices
// use, loop and end points checked against its sample.
struct Region {
  const Sample* sample = nullptr;
  int lokey = 0, hikey = 127, lovel = 0, hivel = 127;
  float lorand = 0.0f, hirand = 1.0f;
  int seqLength = 1, seqPosition = 1;
  Trigger trigger = Trigger::Attack;
  int keycenter = 60;
  float keytrack = 1.0f;     // semitones per key
  float pitchOffset = 0.0f;  // semitones (transpose and tune)
  float gain = 1.0f;         // volume and amplitude, and the 16-bit scale where it applies
  float gainLeft = 1.0f, gainRight = 1.0f;
  float veltrack = 1.0f;                                                            // -1..1
  float delay = 0, attack = 0, hold = 0, decay = 0, sustain = 1, release = 0.001f;  // s, 0..1
  std::int64_t offset = 0;
  std::int64_t end = 0;  // last frame played
  LoopMode loopMode = LoopMode::NoLoop;
  std::int64_t loopStart = 0, loopEnd = 0;  // inclusive, valid when looping
  std::int64_t group = 0, offBy = 0;
  OffMode offMode = OffMode::Fast;
  float offTime = 0.006f;
  int polyphony = 0, notePolyphony = 0;

  // What the voices read beyond the above: modulation, crossfades, switches.
  // The description the region was built from, held by the program.
  const RegionDesc* d = nullptr;
  std::vector<float> velcurve;  // 128 gains by velocity, empty: from the veltrack
  // The LFOs a voice runs, the older ones first, at most kSfzVoiceLfos; a rate
  // that follows another LFO (freqLfo) names its place in this list.
  std::vector<LfoDesc> lfos;
  int filterCount = 0;          // the filters in use come first in d.filters
  bool hasEq = false;
  // The filter and pitch envelopes, where they move something: a converted
  // bank gives many regions an envelope's times and no depth.
  bool filterEnvelope = false, pitchEnvelope = false;
  // Envelopes, LFOs or controllers move the voice while it sounds: it is
  // stepped every control period rather than once per block.
  bool modulated = false;
  int switchLo = -1, switchHi = -1;  // the last keyswitch this region answers, -1: any
  bool ccTriggered = false;          // on_locc/on_hicc: started by a controller, not a key
};

// One block of memory for every sample of a program: a single mapping, with
// huge pages where the system allows them, so that filling 100+ MB costs a
// few page faults rather than tens of thousands.
class SampleArena {
 public:
  explicit SampleArena(std::size_t bytes);
  ~SampleArena();
  SampleArena(const SampleArena&) = delete;
  SampleArena& operator=(const SampleArena&) = delete;
  std::byte* data() const { return data_; }

 private:
  std::byte* data_ = nullptr;
  std::size_t bytes_ = 0;
  bool mapped_ = false;
};

// A loaded instrument: its samples, its regions and per-key lookup lists. It
// never changes once built, except the round-robin counters, which only the
// render thread touches.
struct Program {
  std::unique_ptr<SampleArena> arena;
  std::vector<Sample> samples;
  // The regions as read (the parser's list, taken over whole, so that a large
  // instrument's descriptions are never held twice), and the regions built
  // from them, each pointing at its own description.
  std::deque<RegionDesc> descs;
  std::vector<Region> regions;
  std::array<std::vector<std::uint32_t>, 128> attackRegions;
  std::array<std::vector<std::uint32_t>, 128> releaseRegions;
  std::vector<std::uint32_t> sequenceCounters;
  std::size_t sampleBytes = 0;
  CurveSet curves;
  std::array<float, 128> initialCc{};  // 0..1, below zero where the file sets none
  std::array<bool, 128> keyswitch{};   // keys that switch articulations rather than sound
  int defaultSwitch = -1;
  std::vector<std::uint32_t> ccRegions;  // regions a controller starts
};

struct BuildResult {
  std::unique_ptr<Program> program;
  std::string error;  // set when program is null
};

// A region made ready to play on its sample, for a reader of any instrument
// format: the description moves into the program's descs, where the region
// points. Push the region onto program.regions, then index them.
Region makeRegion(Program& program, RegionDesc&& d, const Sample& s);

// Fills the program's per-key lists, keyswitches and round-robin counters
// from its regions.
void indexRegions(Program& program);

// Parses the SFZ file and decodes every sample it names (several files at
// once). A missing or unreadable SFZ file, include or sample fails the build.
BuildResult buildProgram(const std::filesystem::path& sfzFile, const WarningSink& warn);

// Builds from what the parser read.
BuildResult buildProgram(ParseResult parsed, const WarningSink& warn);

}  // namespace quorel::audio::sfz
