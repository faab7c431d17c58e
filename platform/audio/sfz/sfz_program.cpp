/*
 * Turns SFZ region descriptions into a Program ready to play. Regions without a playable sample
 * are dropped, each distinct file is decoded once, and finish() converts a region's units and
 * settles its loop against the decoded sample. The regions are then listed by key and trigger.
 * Regions point into samples the program owns, so they must not outlive it, and one file that
 * fails to decode fails the whole build.
 */
#include "platform/audio/sfz/sfz_program.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace quorel::audio::sfz {
namespace {

// Decodes the files on a few threads: loading a large instrument is mostly
// decoding, and the files are independent.
std::string decodeAll(const std::vector<std::string>& paths,
                      std::vector<std::unique_ptr<Sample>>& out) {
  // Sized before the threads start, so each worker writes to slots of its own and `out` needs no
  // lock.
  out.resize(paths.size());
  std::atomic<std::size_t> next{0};
  std::mutex errorMutex;
  std::string firstError;
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (;;) {
      std::size_t i = next.fetch_add(1);
      if (i >= paths.size() || failed.load()) return;
      std::string error;
      out[i] = loadSample(paths[i], error);
      if (!out[i]) {
        std::lock_guard lock(errorMutex);
        if (firstError.empty()) firstError = error;
        // The other workers finish the file they are on and take no more, so after an error some
        // slots of `out` may be null.
        failed = true;
      }
    }
  };
  // hardware_concurrency() may return 0, which the clamp turns into 1. The calling thread is a
  // worker too: eight cores and three files give three workers, two of them new threads.
  unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, paths.size()));
  std::vector<std::thread> threads;
  for (unsigned w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  return firstError;
}

Region finish(const RegionDesc& d, const Sample& s) {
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
  // The region's own key wins, then the root key stored in the file, then 60.
  r.keycenter = d.pitchKeycenter >= 0 ? d.pitchKeycenter : (s.rootKey >= 0 ? s.rootKey : 60);
  r.keytrack = d.pitchKeytrack / 100.0f;
  // In semitones: a transpose of -12 with a tune of 50 gives -11.5.
  r.pitchOffset = static_cast<float>(d.transpose) + d.tune / 100.0f;
  // Volume is in decibels and amplitude in percent: -20 and 50 give 0.1 * 0.5 = 0.05.
  r.gain = std::pow(10.0f, d.volume / 20.0f) * d.amplitude / 100.0f;
  // 16-bit samples are kept as integers, so their scaling to the range -1 to 1 is folded into the
  // gain.
  if (s.pcm16) r.gain /= 32768.0f;
  // Pan only lowers the opposite side: 50 gives left 0.5 and right 1, and the centre leaves both
  // at 1.
  r.gainLeft = d.pan > 0 ? 1.0f - d.pan / 100.0f : 1.0f;
  r.gainRight = d.pan < 0 ? 1.0f + d.pan / 100.0f : 1.0f;
  r.veltrack = d.ampVeltrack / 100.0f;
  r.delay = d.ampegDelay;
  r.attack = d.ampegAttack;
  r.hold = d.ampegHold;
  r.decay = d.ampegDecay;
  r.sustain = d.ampegSustain / 100.0f;
  r.release = d.ampegRelease;
  r.end = s.frames - 1;
  if (d.end >= 0) r.end = std::min<std::int64_t>(d.end, s.frames - 1);
  r.offset = d.offset;
  r.group = d.group;
  r.offBy = d.offBy;
  r.offMode = d.offMode;
  r.polyphony = d.polyphony;
  r.notePolyphony = d.notePolyphony;

  // Start and end are chosen separately, so a region may override one and take the other from the
  // file.
  std::int64_t loopStart = d.loopStart >= 0 ? d.loopStart : s.loopStart;
  std::int64_t loopEnd = d.loopEnd >= 0 ? d.loopEnd : s.loopEnd;
  bool hasLoop = loopStart >= 0 && loopEnd > loopStart;
  r.loopMode = d.loopMode;
  if (r.loopMode == LoopMode::Unset) {
    // A file that carries its own loop loops unless the region says otherwise.
    r.loopMode = s.loopStart >= 0 ? LoopMode::LoopContinuous : LoopMode::NoLoop;
  }
  if (r.loopMode == LoopMode::LoopContinuous || r.loopMode == LoopMode::LoopSustain) {
    // A loop cannot run past the region's last frame. With an end of 1000, a loop from 1200 to
    // 5000 is cut to end at 1000, before its start, and the region plays unlooped.
    loopEnd = std::min(loopEnd, r.end);
    if (hasLoop && loopEnd > loopStart) {
      r.loopStart = loopStart;
      r.loopEnd = loopEnd;
    } else {
      r.loopMode = LoopMode::NoLoop;
    }
  }
  return r;
}

}  // namespace

BuildResult buildProgram(const std::filesystem::path& sfzFile, const WarningSink& warn) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(sfzFile, ec)) {
    return {nullptr, sfzFile.string() + ": no such SFZ file"};
  }
  ParseResult parsed = parseSfzFile(sfzFile, warn);
  if (!parsed.ok) return {nullptr, parsed.error};
  return buildProgram(std::move(parsed.regions), warn);
}

BuildResult buildProgram(std::vector<RegionDesc> descs, const WarningSink& warn) {
  auto program = std::make_unique<Program>();
  std::vector<std::string> paths;
  std::unordered_map<std::string, std::size_t> indexOf;
  std::vector<std::size_t> sampleOf;
  sampleOf.reserve(descs.size());
  std::vector<RegionDesc> kept;
  kept.reserve(descs.size());
  for (auto& d : descs) {
    if (d.sample.empty()) continue;
    if (d.sample.front() == '*') {
      // Built-in generators (*sine, *noise) are not played.
      if (warn) warn("sample " + d.sample + " is a generator, region skipped");
      continue;
    }
    // paths.size() is the index a new path is about to get; a known path keeps its old one.
    // Regions using a, b, a give two paths and sampleOf 0, 1, 0. sampleOf and kept grow together,
    // so index i means the same region in both.
    auto [it, inserted] = indexOf.emplace(d.sample, paths.size());
    if (inserted) paths.push_back(d.sample);
    sampleOf.push_back(it->second);
    kept.push_back(std::move(d));
  }
  std::string error = decodeAll(paths, program->samples);
  if (!error.empty()) return {nullptr, error};
  for (const auto& s : program->samples) program->sampleBytes += s->bytes();

  program->regions.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    program->regions.push_back(finish(kept[i], *program->samples[sampleOf[i]]));
  }
  for (std::uint32_t i = 0; i < program->regions.size(); ++i) {
    const Region& r = program->regions[i];
    auto& lists = r.trigger == Trigger::Release ? program->releaseRegions : program->attackRegions;
    // Keys are cut to 0 to 127: a region from 120 to 200 is listed under 120 to 127, and one whose
    // lokey is above its hikey under none.
    for (int key = std::max(r.lokey, 0); key <= std::min(r.hikey, 127); ++key) lists[key].push_back(i);
  }
  program->sequenceCounters.assign(program->regions.size(), 0);
  return {std::move(program), {}};
}

}  // namespace quorel::audio::sfz
