/*
 * Builds a playable Program from what the parser read: decoded samples in one arena, regions in
 * playing units, and lookup lists by key. buildProgram gives each distinct sample path one index,
 * has decodeAll probe and decode them on several threads, then lets finish turn each kept
 * description into a Region, and indexRegions sorts the results into lists. The order matters,
 * because finish reads frame counts and loop points that are there only after probing. Regions
 * hold plain pointers into program.samples and program.descs, so neither may move its elements
 * once regions are built.
 */
#include "platform/audio/instruments/sfz/sfz_program.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <unordered_map>

#include "platform/audio/audio_config.h"

namespace quorel::audio::sfz {
namespace {

// Runs work(i) for i in [0, count) on a few threads: loading a large
// instrument is mostly reading and decoding independent files.
template <typename Work>
void forEachParallel(std::size_t count, Work work) {
  // Hands out each index once, so no two threads work on the same item and no lock is needed as
  // long as work(i) writes only to slot i.
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    std::vector<char> buffer;  // each thread's file buffer
    for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i, buffer);
  };
  // hardware_concurrency may return 0, which the clamp lifts to 1. With fewer items than threads
  // the count limits the workers, and a count of 0 starts no thread, leaving run to return at
  // once.
  unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, kSampleLoaderThreads);
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, count));
  std::vector<std::thread> threads;
  for (unsigned w = 1; w < workers; ++w) threads.emplace_back(run);
  run();
  for (auto& t : threads) t.join();
}

// Reads every header first, then decodes every file into one arena.
std::string decodeAll(const std::vector<std::string>& paths, Program& program) {
  std::vector<Sample>& samples = program.samples;
  samples.resize(paths.size());
  std::vector<std::string> errors(paths.size());
  std::atomic<bool> failed{false};
  forEachParallel(paths.size(), [&](std::size_t i, std::vector<char>& buffer) {
    // After a failure the items not yet begun are skipped, while those already running finish; the
    // joins in forEachParallel come before failed and errors are read.
    if (!failed && !probeSample(paths[i], samples[i], errors[i], buffer)) failed = true;
  });
  // Reports the first error in path order, not the first in time; the fixed text covers a loader
  // that failed without a message.
  auto firstError = [&]() -> std::string {
    for (auto& e : errors) {
      if (!e.empty()) return e;
    }
    return "cannot load the samples";
  };
  if (failed) return firstError();

  constexpr std::size_t kAlign = 64;
  std::vector<std::size_t> offsets(paths.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    offsets[i] = total;
    // Rounds each size up to a multiple of 64 so that each sample starts on such a boundary: 100
    // bytes take (100 + 63) / 64 * 64 = 128, and the next offset is 128 further on.
    total += (samples[i].bytes() + kAlign - 1) / kAlign * kAlign;
  }
  // mmap refuses a length of zero, so a program without samples still asks for one block.
  program.arena = std::make_unique<SampleArena>(std::max<std::size_t>(total, kAlign));
  program.sampleBytes = total;
  forEachParallel(paths.size(), [&](std::size_t i, std::vector<char>& buffer) {
    if (!failed && !decodeSample(paths[i], samples[i], program.arena->data() + offsets[i],
                                 errors[i], buffer)) {
      failed = true;
    }
  });
  return failed ? firstError() : std::string();
}

// An LFO that does something, in the voice's order, the older three first;
// `used` now says whether it has a target of its own. One without a target
// runs only where another LFO's rate follows it, and one that nothing follows
// and that moves nothing is left out: converted banks set a rate on every
// region's LFOs and a depth on few. Returns where it went, or -1.
int addLfo(std::vector<LfoDesc>& out, const LfoDesc& lfo, bool followed) {
  if (!lfo.used || out.size() >= kSfzVoiceLfos) return -1;
  const bool targets = lfo.volume != 0 || lfo.pitch != 0 || lfo.cutoff != 0 ||
                       !lfo.volumeCc.empty() || !lfo.pitchCc.empty() || !lfo.cutoffCc.empty();
  if (!targets && !followed) return -1;
  out.push_back(lfo);
  out.back().used = targets;
  return static_cast<int>(out.size()) - 1;
}

// The voice's LFOs from the region's: the file numbers the LFO that a rate
// follows as lfoN, the voice by its place in its own list.
std::vector<LfoDesc> voiceLfos(const RegionDesc& d) {
  std::vector<bool> followed(d.lfos.size());
  for (const auto& lfo : d.lfos) {
    if (!lfo.used) continue;
    for (const auto& [other, amount] : lfo.freqLfo) {
      if (other >= 0 && static_cast<std::size_t>(other) < d.lfos.size()) followed[other] = true;
    }
  }
  std::vector<LfoDesc> out;
  addLfo(out, d.amplfo, false);
  addLfo(out, d.fillfo, false);
  addLfo(out, d.pitchlfo, false);
  std::vector<int> placeOf(d.lfos.size());
  // Places are noted before any link is rewritten, since an LFO may follow a later one. If amplfo
  // and pitchlfo take places 0 and 1, lfo1 takes 2, an idle lfo2 gets -1 and lfo3 takes 3, so a
  // link stored as 2 (lfo3) becomes 3.
  for (std::size_t i = 0; i < d.lfos.size(); ++i) placeOf[i] = addLfo(out, d.lfos[i], followed[i]);
  for (auto& lfo : out) {
    std::vector<std::pair<int, float>> renumbered;
    for (const auto& [other, amount] : lfo.freqLfo) {
      if (other >= 0 && static_cast<std::size_t>(other) < placeOf.size() && placeOf[other] >= 0)
        renumbered.emplace_back(placeOf[other], amount);
    }
    lfo.freqLfo = std::move(renumbered);
  }
  return out;
}

// Keeps pointers to d and s, so both must stay in place while the region lives. It takes d as
// non-const because a lone second filter is swapped into first place.
Region finish(RegionDesc& d, const Sample& s) {
  Region r;
  r.sample = &s;
  r.lokey = d.lokey;
  r.hikey = d.hikey;
  r.lovel = d.lovel;
  r.hivel = d.hivel;
  r.lorand = d.lorand;
  r.hirand = d.hirand;
  r.seqLength = d.seqLength;
  r.seqPosition = d.seqPosition;
  r.trigger = d.trigger;
  r.keycenter = d.pitchKeycenter >= 0 ? d.pitchKeycenter : (s.rootKey >= 0 ? s.rootKey : 60);
  r.keytrack = d.pitchKeytrack / 100.0f;
  r.pitchOffset = static_cast<float>(d.transpose) + d.tune / 100.0f;
  // The volumes are decibels and add up: -6 on the region and -6 on the group give -12, a gain of
  // about 0.25.
  const float volume = d.volume + d.globalVolume + d.masterVolume + d.groupVolume;
  // With amplitude controllers the amplitude is applied as it moves.
  r.gain = std::pow(10.0f, volume / 20.0f) * (d.amplitudeCc.empty() ? d.amplitude / 100.0f : 1.0f);
  if (d.invertPhase) r.gain = -r.gain;
  if (s.sixteenBit) r.gain /= 32768.0f;
  // Pan only lowers the far side: 50 gives left 0.5 and right 1, and -50 the reverse.
  r.gainLeft = d.pan > 0 ? 1.0f - d.pan / 100.0f : 1.0f;
  r.gainRight = d.pan < 0 ? 1.0f + d.pan / 100.0f : 1.0f;
  r.veltrack = d.ampVeltrack / 100.0f;
  r.delay = d.ampeg.delay;
  r.attack = d.ampeg.attack;
  r.hold = d.ampeg.hold;
  r.decay = d.ampeg.decay;
  r.sustain = d.ampeg.sustain / 100.0f;
  r.release = d.ampeg.release;
  r.end = s.frames - 1;
  if (d.end >= 0) r.end = std::min<std::int64_t>(d.end, s.frames - 1);
  r.offset = d.offset;
  r.group = d.group;
  r.offBy = d.offBy;
  r.offMode = d.offMode;
  r.offTime = d.offTime;
  r.polyphony = d.polyphony;
  r.notePolyphony = d.notePolyphony;

  std::int64_t loopStart = d.loopStart >= 0 ? d.loopStart : s.loopStart;
  std::int64_t loopEnd = d.loopEnd >= 0 ? d.loopEnd : s.loopEnd;
  bool hasLoop = loopStart >= 0 && loopEnd > loopStart;
  r.loopMode = d.loopMode;
  if (r.loopMode == LoopMode::Unset) {
    // A file that carries its own loop loops unless the region says otherwise.
    r.loopMode = s.loopStart >= 0 ? LoopMode::LoopContinuous : LoopMode::NoLoop;
  }
  if (r.loopMode == LoopMode::LoopContinuous || r.loopMode == LoopMode::LoopSustain) {
    // The loop cannot outlast the last frame played: 500..900 with an end of 700 loops 500..700,
    // and with an end of 400 nothing is left, so looping is turned off.
    loopEnd = std::min(loopEnd, r.end);
    if (hasLoop && loopEnd > loopStart) {
      r.loopStart = loopStart;
      r.loopEnd = loopEnd;
    } else {
      r.loopMode = LoopMode::NoLoop;
    }
  }

  if (!d.ampVelcurve.empty()) {
    auto table = curveThrough(d.ampVelcurve);
    r.velcurve.assign(table.begin(), table.end());
  }
  r.lfos = voiceLfos(d);
  // A second filter alone plays as the first.
  if (d.filters[0].cutoff < 0 && d.filters[1].cutoff >= 0) std::swap(d.filters[0], d.filters[1]);
  r.filterCount = d.filters[0].cutoff < 0 ? 0 : d.filters[1].cutoff < 0 ? 1 : 2;
  for (const auto& band : d.eq) {
    if (band.gain != 0 || band.vel2gain != 0 || !band.gainCc.empty()) r.hasEq = true;
  }
  bool anyLfo = false;
  for (const auto& lfo : r.lfos) anyLfo = anyLfo || lfo.used;
  bool filterCc = false;
  for (int i = 0; i < r.filterCount; ++i) {
    const auto& f = d.filters[static_cast<std::size_t>(i)];
    filterCc = filterCc || !f.cutoffCc.empty() || !f.resonanceCc.empty() || !f.gainCc.empty();
  }
  auto moves = [](const EgDesc& eg) {
    return eg.depth != 0 || eg.vel2depth != 0 || !eg.depthCc.empty();
  };
  r.filterEnvelope = d.filegUsed && r.filterCount > 0 && moves(d.fileg);
  r.pitchEnvelope = d.pitchegUsed && moves(d.pitcheg);
  r.modulated = anyLfo || filterCc || r.filterEnvelope || r.pitchEnvelope || !d.volumeCc.empty() ||
                !d.amplitudeCc.empty() || !d.panCc.empty() || !d.widthCc.empty() ||
                !d.tuneCc.empty() || !d.gainCc.empty() || !d.xfCc.empty() || r.hasEq;
  // sw_last names a single key and wins over the range; a range open at one end runs to 0 or 127.
  if (d.swLast >= 0) {
    r.switchLo = r.switchHi = d.swLast;
  } else if (d.swLolast >= 0 || d.swHilast >= 0) {
    r.switchLo = std::max(d.swLolast, 0);
    r.switchHi = d.swHilast >= 0 ? d.swHilast : 127;
  }
  r.ccTriggered = !d.onCcRanges.empty();
  r.d = &d;
  return r;
}

}  // namespace

// mapped_ records which allocation succeeded, because the destructor has to pair munmap with mmap
// and delete[] with new[].
SampleArena::SampleArena(std::size_t bytes) : bytes_(bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) {
    mapped_ = true;
    data_ = static_cast<std::byte*>(p);
    madvise(p, bytes, MADV_HUGEPAGE);  // a hint: ignored where huge pages are off
  } else {
    data_ = new std::byte[bytes];
  }
}

SampleArena::~SampleArena() {
  if (mapped_) {
    munmap(data_, bytes_);
  } else {
    delete[] data_;
  }
}

Region makeRegion(Program& program, RegionDesc&& d, const Sample& s) {
  // A deque's push_back leaves its elements where they are, so regions made earlier keep valid d
  // pointers.
  program.descs.push_back(std::move(d));
  return finish(program.descs.back(), s);
}

// Appends to lists that hold positions in program.regions, so it runs once, after the last region
// is in place; a second run would enter the regions twice.
void indexRegions(Program& program) {
  auto markSwitches = [&](int lo, int hi) {
    for (int key = std::max(lo, 0); key <= std::min(hi, 127); ++key) program.keyswitch[key] = true;
  };
  for (std::uint32_t i = 0; i < program.regions.size(); ++i) {
    const Region& r = program.regions[i];
    const RegionDesc& d = *r.d;
    if (d.swLokey >= 0 || d.swHikey >= 0) {
      markSwitches(d.swLokey >= 0 ? d.swLokey : 0, d.swHikey >= 0 ? d.swHikey : 127);
    }
    if (r.switchLo >= 0) markSwitches(r.switchLo, r.switchHi);
    if (d.swDefault >= 0 && program.defaultSwitch < 0) program.defaultSwitch = d.swDefault;
    if (r.ccTriggered) {
      program.ccRegions.push_back(i);
      continue;
    }
    // Attack, first and legato regions share the attack lists. A hikey of -1 puts the region under
    // no key.
    auto& lists = r.trigger == Trigger::Release ? program.releaseRegions : program.attackRegions;
    for (int key = std::max(r.lokey, 0); key <= std::min(r.hikey, 127); ++key)
      lists[key].push_back(i);
  }
  program.sequenceCounters.assign(program.regions.size(), 0);
}

BuildResult buildProgram(const std::filesystem::path& sfzFile, const WarningSink& warn) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(sfzFile, ec)) {
    return {nullptr, sfzFile.string() + ": no such SFZ file"};
  }
  ParseResult parsed = parseSfzFile(sfzFile, warn);
  if (!parsed.ok) return {nullptr, parsed.error};
  return buildProgram(std::move(parsed), warn);
}

BuildResult buildProgram(ParseResult parsed, const WarningSink& warn) {
  auto program = std::make_unique<Program>();
  std::deque<RegionDesc>& descs = program->descs;
  descs = std::move(parsed.regions);
  program->initialCc = parsed.initialCc;
  for (const auto& curve : parsed.curves) program->curves.define(curve);
  std::vector<std::string> paths;
  std::unordered_map<std::string, std::size_t> indexOf;
  std::vector<std::size_t> sampleOf;
  sampleOf.reserve(descs.size());
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < descs.size(); ++i) {
    const RegionDesc& d = descs[i];
    if (d.sample.empty()) continue;
    if (d.sample.front() == '*') {
      // Built-in generators (*sine, *noise) are not played.
      if (warn) warn("sample " + d.sample + " is a generator, region skipped");
      continue;
    }
    // Regions that share a path share one sample: a.wav, b.wav, a.wav give two paths and sampleOf
    // 0, 1, 0. kept and sampleOf grow together, so entry k of both belongs to the same region.
    auto [it, inserted] = indexOf.emplace(d.sample, paths.size());
    if (inserted) paths.push_back(d.sample);
    sampleOf.push_back(it->second);
    kept.push_back(i);
  }
  std::string error = decodeAll(paths, *program);
  if (!error.empty()) return {nullptr, error};

  program->regions.reserve(kept.size());
  for (std::size_t k = 0; k < kept.size(); ++k) {
    program->regions.push_back(finish(descs[kept[k]], program->samples[sampleOf[k]]));
  }
  indexRegions(*program);
  return {std::move(program), {}};
}

}  // namespace quorel::audio::sfz
