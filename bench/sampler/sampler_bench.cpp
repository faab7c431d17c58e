// Figures of the SFZ sampler on the common sampler workload:
//   sinad                 SINAD of an 8 kHz sine (44.1 kHz file) moved 5 semitones up and down
//   render                CPU ns per voice per output frame, 64-voice chord and a stream, plain
//                         and with every region filtered and modulated
//   burst                 4096 note-ons in one block
//   load FILE.sfz         time and resident memory to load an instrument
//   instrument DIR        writes the workload's plain instrument, for players of other formats
//   instruments DIR       writes every instrument the peer harness (peer_bench.cpp) plays: the
//                         workload's plain and modulated ones, the sine, the scenes
//   matched DIR           one timed run of each load, workload and quality, and the sine's
//                         SINAD, one line each in the peer harness's format, for run.sh
//   scenes DIR OUT        renders the comparison scenes (workload.h) into OUT/NAME.wav
// With no mode it runs sinad, render and burst. --wav-dir DIR keeps the rendered sines.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/sampler/workload.h"
#include "platform/audio/instruments/sfz/sfz_instrument.h"
#include "tools/audio/wav_writer.h"

namespace {

namespace audio = quorel::audio;
using quorel::audio::InterpolationQuality;
using quorel::audio::SfzInstrument;
namespace fs = std::filesystem;
using sampler_bench::kBlock;
using sampler_bench::kRate;
using sampler_bench::NoteEvent;
using sampler_bench::RenderFigure;

// Goals of the sampler. The figures of two other open SFZ players printed
// beside ours are quoted, not measured here: they were measured side by side on
// this kind of machine, on the same workload (the shared yardstick table, medians
// of 7, absolute figures moving by up to 35 % between sets of runs), so only
// their ratios mean much. run.sh measures FluidSynth in the same run.
constexpr double kGoalDefaultNs = 10.0, kGoalHighNs = 20.0;
constexpr double kGoalDefaultSinad = 50.0, kGoalHighSinad = 75.0;
constexpr double kGoalLoadSeconds = 0.6, kGoalLoadMegabytes = 200.0;

void writeWav(const fs::path& file, const std::vector<float>& interleaved, int channels, int rate,
              bool floatSamples) {
  audio::WavLayout layout;
  layout.channels = channels;
  layout.sampleRate = rate;
  layout.floatSamples = floatSamples;
  if (auto error = audio::writeWavFile(file, interleaved, layout); !error.ok()) {
    std::fprintf(stderr, "cannot write %s\n", error.error().c_str());
    std::exit(1);
  }
}

fs::path makeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "quorel-sampler-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

// The workload instrument: 8 stereo roots, 44.1 kHz 16-bit, 4 s each, 8
// decaying partials, looped over the last second, two velocity layers. With
// `modulated`, modulated.sfz beside test.sfz: the same regions, each with a
// filter, a filter envelope and two LFOs (sampler_bench::kModulation).
void writeWorkloadInstrument(const fs::path& dir, bool modulated = false) {
  const int sr = 44100;
  const int n = sr * 4;
  const int roots[] = {36, 42, 48, 54, 60, 66, 72, 78};
  fs::create_directories(dir / "samples");
  std::ofstream sfz(dir / "test.sfz");
  std::ofstream mod;
  if (modulated) mod.open(dir / "modulated.sfz");
  const char* header =
      "<control>\ndefault_path=samples/\n"
      "<global>\nampeg_attack=0.002 ampeg_release=0.3 amp_veltrack=80\n"
      "loop_mode=loop_continuous\n";
  sfz << "// synthetic benchmark instrument\n" << header;
  mod << "// synthetic benchmark instrument, filtered and modulated\n"
      << header << sampler_bench::kModulation << "\n";
  for (int i = 0; i < 8; ++i) {
    const int root = roots[i];
    const double f0 = 440.0 * std::pow(2.0, (root - 69) / 12.0);
    std::vector<float> frames(static_cast<std::size_t>(n) * 2);
    for (int s = 0; s < n; ++s) {
      double t = static_cast<double>(s) / sr;
      double env = std::min(1.0, t / 0.005) * (0.6 + 0.4 * std::exp(-t * 3));
      double l = 0, r = 0;
      for (int k = 1; k <= 8; ++k) {
        if (f0 * k > sr / 2.0) break;
        double a = env * 0.25 / k;
        l += a * std::sin(2 * M_PI * f0 * k * t);
        r += a * std::sin(2 * M_PI * f0 * k * t + 0.3 * k);
      }
      frames[2 * static_cast<std::size_t>(s)] = static_cast<float>(std::clamp(l, -1.0, 1.0));
      frames[2 * static_cast<std::size_t>(s) + 1] = static_cast<float>(std::clamp(r, -1.0, 1.0));
    }
    std::string name = "tone_" + std::to_string(root) + ".wav";
    writeWav(dir / "samples" / name, frames, 2, sr, false);
    double period = sr / f0;
    int loopEnd = n - 1;
    int loopStart = static_cast<int>(loopEnd - std::round(static_cast<int>(sr / period) * period));
    int lo = i == 0 ? 0 : root - 3;
    int hi = i == 7 ? 127 : root + 2;
    for (auto [lovel, hivel, vol] : {std::tuple{1, 80, -6}, std::tuple{81, 127, 0}}) {
      std::string region =
          "<region> sample=" + name + " lokey=" + std::to_string(lo) +
          " hikey=" + std::to_string(hi) + " pitch_keycenter=" + std::to_string(root) +
          " lovel=" + std::to_string(lovel) + " hivel=" + std::to_string(hivel) +
          " volume=" + std::to_string(vol) + " loop_start=" + std::to_string(loopStart) +
          " loop_end=" + std::to_string(loopEnd) + "\n";
      sfz << region;
      mod << region;
    }
  }
}

// The sine of the SINAD figure: an 8 kHz sine in a 44.1 kHz 16-bit file, root 60.
void writeSineInstrument(const fs::path& dir) {
  const int sr = 44100;
  std::vector<float> tone(static_cast<std::size_t>(sr) * 2);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 8000 * static_cast<double>(i) / sr));
  }
  writeWav(dir / "sine.wav", tone, 1, sr, false);
  std::ofstream(dir / "sine.sfz") << "<region> sample=sine.wav pitch_keycenter=60 amp_veltrack=0\n";
}

// Everything the peer harness plays: both workload instruments, the sine, and
// the scenes' instruments over 2 s of white noise and of a 1 kHz sine, both
// 48 kHz 32-bit float and looped whole.
void writeAllInstruments(const fs::path& dir) {
  writeWorkloadInstrument(dir, true);
  writeSineInstrument(dir);
  const auto n = static_cast<std::size_t>(2 * kRate);
  std::vector<float> noise(n), sine(n);
  std::mt19937 random(1);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  for (std::size_t i = 0; i < n; ++i) {
    noise[i] = uniform(random);
    sine[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / kRate));
  }
  writeWav(dir / "noise.wav", noise, 1, static_cast<int>(kRate), true);
  writeWav(dir / "sine1k.wav", sine, 1, static_cast<int>(kRate), true);
  for (const auto& s : sampler_bench::sceneInstruments()) {
    std::ofstream(dir / s.file) << "<region> sample=" << s.sample
                                << " pitch_keycenter=60 amp_veltrack=0 loop_mode=loop_continuous"
                                << " loop_start=0 loop_end=" << n - 1 << " " << s.opcodes << "\n";
  }
}

// The project's sampler as the workload's player.
class OurPlayer {
 public:
  OurPlayer(const fs::path& sfz, InterpolationQuality quality,
            std::uint32_t voices = sampler_bench::kVoices)
      : instrument_({}, {voices, quality}) {
    if (!instrument_.loadInstrument(sfz).ok) {
      std::fprintf(stderr, "cannot load %s\n", sfz.c_str());
      std::exit(1);
    }
    instrument_.prepare({kRate, kBlock});
  }
  void note(const NoteEvent& e, std::uint32_t) {
    if (e.on) {
      instrument_.startNote(e.note, e.velocity, e.channel, e.time);
    } else {
      instrument_.stopNote(e.note, e.channel, e.time);
    }
  }
  void render(std::uint64_t frame, float* left, float* right) {
    instrument_.render(left, right, kBlock, audio::BlockTime::offline(frame, kRate));
  }
  int voices() const { return instrument_.activeVoiceCount(); }

 private:
  SfzInstrument instrument_;
};

double sineSinad(const fs::path& dir, InterpolationQuality quality, int semitones,
                 const std::string& wavDir) {
  OurPlayer player(dir / "sine.sfz", quality, 16);
  std::vector<float> left;
  const double figure = sampler_bench::sineSinad(player, semitones, &left);
  if (!wavDir.empty()) {
    std::string name = std::string(quality == InterpolationQuality::High ? "high" : "default") +
                       (semitones > 0 ? "_up" : "_down") + ".wav";
    writeWav(fs::path(wavDir) / name, left, 1, static_cast<int>(kRate), true);
  }
  return figure;
}

void runSinad(const fs::path& dir, const std::string& wavDir) {
  writeSineInstrument(dir);
  std::printf("sine SINAD (8 kHz at 44.1 kHz, +-5 semitones, 48 kHz out)\n");
  std::printf(
      "  quoted, not measured here: player A 44.2 dB (mid) / 72.7 dB (its best), player B 33.1 / "
      "70.0 dB\n");
  for (auto [quality, name, goal] :
       {std::tuple{InterpolationQuality::Default, "default", kGoalDefaultSinad},
        std::tuple{InterpolationQuality::High, "high", kGoalHighSinad}}) {
    double up = sineSinad(dir, quality, 5, wavDir), down = sineSinad(dir, quality, -5, wavDir);
    std::printf("  %-8s up %.1f dB  down %.1f dB  (goal >= %.0f dB: %s)\n", name, up, down, goal,
                std::min(up, down) >= goal ? "met" : "MISSED");
  }
}

RenderFigure medianOf(int runs, const fs::path& sfz, const sampler_bench::Workload& w,
                      InterpolationQuality quality) {
  std::vector<RenderFigure> figures;
  for (int i = 0; i < runs; ++i) {
    OurPlayer player(sfz, quality);
    figures.push_back(sampler_bench::timeWorkload(player, w.events, w.seconds));
  }
  std::sort(figures.begin(), figures.end(),
            [](auto& a, auto& b) { return a.nsPerVoiceFrame < b.nsPerVoiceFrame; });
  return figures[figures.size() / 2];
}

constexpr std::tuple<InterpolationQuality, const char*> kQualities[] = {
    {InterpolationQuality::Default, "default"}, {InterpolationQuality::High, "high"}};

void runRender(const fs::path& dir, int runs) {
  writeWorkloadInstrument(dir, true);
  std::printf(
      "render cost, ns per voice per output frame (median of %d; 48 kHz stereo, %u-frame blocks)\n",
      runs, kBlock);
  std::printf(
      "  quoted, not measured here (plain load): chord 64 at mid quality A 14.7, B 27.0; at "
      "matched "
      "quality (about 70 dB) A 25.7, B 41.4; stream ~68 matched A 29.8, B 33.8\n");
  std::printf("  modulated: every region also carries %s\n", sampler_bench::kModulation);
  for (const auto& w : sampler_bench::workloads()) {
    for (const char* load : {"plain", "modulated"}) {
      const fs::path sfz = dir / (std::string(load) == "plain" ? "test.sfz" : "modulated.sfz");
      for (auto [quality, name] : kQualities) {
        RenderFigure f = medianOf(runs, sfz, w, quality);
        std::printf("  %-10s %-10s %-8s %6.2f ns  (mean %.1f voices; ", w.name, load, name,
                    f.nsPerVoiceFrame, f.meanVoices);
        if (std::string(load) == "plain") {
          const double goal = quality == InterpolationQuality::High ? kGoalHighNs : kGoalDefaultNs;
          std::printf("goal %.0f ns, ratio %.2f)\n", goal, f.nsPerVoiceFrame / goal);
        } else {
          // Its goal is relative: run.sh measures liquidsfz beside it.
          std::printf("goal 0.3x liquidsfz, measured by run.sh --liquidsfz)\n");
        }
      }
    }
  }
}

// One run of each load, workload and quality, and the sine's SINAD at each
// quality, in the lines the peer harness prints:
//   render PLAYER LOAD WORKLOAD QUALITY NS_PER_VOICE_FRAME MEAN_VOICES
//   sinad PLAYER QUALITY UP_DB DOWN_DB
//   logged PLAYER modulated LINES
// DIR holds what `instruments` writes.
void runMatched(const fs::path& dir) {
  // Lines the sampler logs while loading the modulated load (an opcode it does
  // not read is one): above zero, it skips work the peers do.
  std::size_t logged = 0;
  SfzInstrument probe([&](std::string_view) { ++logged; });
  probe.loadInstrument(dir / "modulated.sfz");
  std::printf("logged ours modulated %zu\n", logged);
  for (auto [quality, name] : kQualities) {
    double up = sineSinad(dir, quality, 5, {}), down = sineSinad(dir, quality, -5, {});
    std::printf("sinad ours %s %.1f %.1f\n", name, up, down);
  }
  for (const auto& w : sampler_bench::workloads()) {
    for (const char* load : {"plain", "modulated"}) {
      const fs::path sfz = dir / (std::string(load) == "plain" ? "test.sfz" : "modulated.sfz");
      for (auto [quality, name] : kQualities) {
        OurPlayer player(sfz, quality);
        RenderFigure f = sampler_bench::timeWorkload(player, w.events, w.seconds);
        std::printf("render ours %s %s %s %.3f %.2f\n", load, w.name, name, f.nsPerVoiceFrame,
                    f.meanVoices);
        std::fflush(stdout);
      }
    }
  }
}

// The comparison scenes at high quality, as 32-bit float stereo WAV files.
void runScenes(const fs::path& dir, const fs::path& out) {
  fs::create_directories(out);
  for (const auto& s : sampler_bench::scenes()) {
    OurPlayer player(dir / s.sfz, InterpolationQuality::High);
    std::vector<NoteEvent> events = {{0.0, true, s.key, s.velocity, 0},
                                     {s.hold, false, s.key, 0, 0}};
    writeWav(out / (std::string(s.name) + ".wav"),
             sampler_bench::renderWorkload(player, events, s.seconds), 2, static_cast<int>(kRate),
             true);
  }
}

// A burst of note-ons all stamped on the last frame of one block: the render
// thread takes them off the queue and finds their voices (stealing where the
// limit is reached), then renders that one frame. The goal is the block's own
// length, which a real-time device gives it.
void runBurst(const fs::path& dir, int runs) {
  writeWorkloadInstrument(dir);
  constexpr int kNotes = 4096;
  const double blockMs = 1000.0 * kBlock / kRate;
  std::printf("burst of %d note-ons in one %u-frame block, render-thread CPU (median of %d)\n",
              kNotes, kBlock, runs);
  for (std::uint32_t voices : {4096u, 256u}) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
      SfzInstrument instrument({}, {voices, InterpolationQuality::Default});
      if (!instrument.loadInstrument(dir / "test.sfz").ok) std::exit(1);
      instrument.prepare({kRate, kBlock});
      std::vector<float> l(kBlock), r(kBlock);
      instrument.render(l.data(), r.data(), kBlock, audio::BlockTime::offline(0, kRate));
      const double last = (2.0 * kBlock - 1) / kRate;
      for (int i = 0; i < kNotes; ++i) {
        instrument.startNote(36 + i % 48, 40 + i % 80, i % 16, last);
      }
      const double start = sampler_bench::threadCpuSeconds();
      instrument.render(l.data(), r.data(), kBlock, audio::BlockTime::offline(kBlock, kRate));
      times.push_back(1000.0 * (sampler_bench::threadCpuSeconds() - start));
      if (instrument.activeVoiceCount() <
          static_cast<int>(std::min<std::uint32_t>(voices, kNotes))) {
        std::fprintf(stderr, "burst: only %d voices started\n", instrument.activeVoiceCount());
        std::exit(1);
      }
    }
    std::sort(times.begin(), times.end());
    const double ms = times[times.size() / 2];
    std::printf("  %4u voices  %6.3f ms  (goal %.2f ms, the block; ratio %.2f)\n", voices, ms,
                blockMs, ms / blockMs);
  }
}

double statusMegabytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key)) / 1024.0;
  }
  return 0;
}

double processCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int runLoad(const fs::path& sfz) {
  double before = statusMegabytes("VmRSS:");
  std::size_t warnings = 0;
  SfzInstrument instrument([&](std::string_view) { ++warnings; });
  auto start = std::chrono::steady_clock::now();
  double cpuStart = processCpuSeconds();
  auto result = instrument.loadInstrument(sfz);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double cpu = processCpuSeconds() - cpuStart;
  if (!result.ok) {
    std::fprintf(stderr, "load failed: %s\n", result.error.c_str());
    return 1;
  }
  double rss = statusMegabytes("VmRSS:"), peak = statusMegabytes("VmHWM:");
  std::printf("load %s\n", sfz.filename().c_str());
  std::printf("  %zu regions, %zu warnings\n", instrument.regionCount(), warnings);
  std::printf("  time %.3f s (goal %.1f s, ratio %.2f; quoted: A 1.74 s, B 2.63 s)\n", seconds,
              kGoalLoadSeconds, seconds / kGoalLoadSeconds);
  std::printf("  cpu %.3f s (all threads)\n", cpu);
  std::printf(
      "  resident %.0f MB, peak %.0f MB, before loading %.0f MB (goal %.0f MB, ratio %.2f; quoted "
      "peaks: A 326 MB, B 390 MB)\n",
      rss, peak, before, kGoalLoadMegabytes, peak / kGoalLoadMegabytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string wavDir;
  int runs = 5;
  std::vector<std::string> modes;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--wav-dir" && i + 1 < args.size()) {
      wavDir = args[++i];
    } else if (args[i] == "--runs" && i + 1 < args.size()) {
      runs = std::max(1, std::atoi(args[++i].c_str()));
    } else {
      modes.push_back(args[i]);
    }
  }
  if (!modes.empty() && modes[0] == "load") {
    if (modes.size() < 2) {
      std::fprintf(stderr, "usage: quorel_sampler_bench load FILE.sfz\n");
      return 2;
    }
    return runLoad(modes[1]);
  }
  if (!modes.empty() && modes[0] == "instrument") {
    // For players of other formats: the workload's instrument, to be converted.
    if (modes.size() < 2) {
      std::fprintf(stderr, "usage: quorel_sampler_bench instrument DIR\n");
      return 2;
    }
    writeWorkloadInstrument(modes[1]);
    return 0;
  }
  if (!modes.empty() && modes[0] == "instruments" && modes.size() == 2) {
    writeAllInstruments(modes[1]);
    return 0;
  }
  if (!modes.empty() && modes[0] == "matched" && modes.size() == 2) {
    runMatched(modes[1]);
    return 0;
  }
  if (!modes.empty() && modes[0] == "scenes" && modes.size() == 3) {
    runScenes(modes[1], modes[2]);
    return 0;
  }
  fs::path dir = makeTempDir();
  bool all = modes.empty();
  if (all || modes[0] == "sinad") runSinad(dir, wavDir);
  if (all || modes[0] == "render") runRender(dir, runs);
  if (all || modes[0] == "burst") runBurst(dir, runs);
  fs::remove_all(dir);
  return 0;
}
