// Figures of the SFZ sampler on the common sampler workload:
//   sinad                 SINAD of an 8 kHz sine (44.1 kHz file) moved 5 semitones up and down
//   render                CPU ns per voice per output frame, 64-voice chord and a stream
//   load FILE.sfz         time and resident memory to load an instrument
// With no mode it runs sinad and render. --wav-dir DIR keeps the rendered sines.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audio/instruments/sfz/sfz_instrument.h"
#include "platform/audio/instruments/wav_writer.h"

namespace {

namespace audio = quorel::audio;
using quorel::audio::InterpolationQuality;
using quorel::audio::SfzInstrument;
namespace fs = std::filesystem;

constexpr double kRate = 48000;
constexpr std::uint32_t kBlock = 256;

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
  if (auto error = audio::writeWavFile(file, interleaved, layout)) {
    std::fprintf(stderr, "cannot write %s\n", error->c_str());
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
// decaying partials, looped over the last second, two velocity layers.
void writeWorkloadInstrument(const fs::path& dir) {
  const int sr = 44100;
  const int n = sr * 4;
  const int roots[] = {36, 42, 48, 54, 60, 66, 72, 78};
  fs::create_directories(dir / "samples");
  std::ofstream sfz(dir / "test.sfz");
  sfz << "// synthetic benchmark instrument\n<control>\ndefault_path=samples/\n"
      << "<global>\nampeg_attack=0.002 ampeg_release=0.3 amp_veltrack=80\n"
      << "loop_mode=loop_continuous\n";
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
      sfz << "<region> sample=" << name << " lokey=" << lo << " hikey=" << hi
          << " pitch_keycenter=" << root << " lovel=" << lovel << " hivel=" << hivel
          << " volume=" << vol << " loop_start=" << loopStart << " loop_end=" << loopEnd << "\n";
    }
  }
}

struct NoteEvent {
  double time;
  bool on;
  int note, velocity, channel;
};

// The note patterns of the workload: a chord of `voices` notes at 0.05 s held
// `hold` seconds, or a stream of overlapping notes with about `voices` at once.
std::vector<NoteEvent> pattern(bool chord, int voices, double seconds, double hold, int velocity) {
  std::vector<NoteEvent> events;
  auto tick = [](double t) { return std::round(t * 960) / 960; };
  if (chord) {
    for (int i = 0; i < voices; ++i) {
      int channel = i / 60, key = 36 + ((i % 60) * 7) % 60;
      events.push_back({tick(0.05), true, key, velocity, channel});
      events.push_back({tick(0.05 + hold), false, key, 0, channel});
    }
  } else {
    double step = hold / voices, t = 0.05;
    for (int i = 0; t + hold < seconds - 0.5; ++i, t += step) {
      int key = 21 + (i * 29) % 88;
      events.push_back({tick(t), true, key, 40 + (i * 37) % 87, 0});
      events.push_back({tick(t + hold), false, key, 0, 0});
    }
  }
  std::stable_sort(events.begin(), events.end(), [](const NoteEvent& a, const NoteEvent& b) {
    return a.time != b.time ? a.time < b.time : (!a.on && b.on);
  });
  return events;
}

double threadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct RenderFigure {
  double nsPerVoiceFrame;
  double meanVoices;
};

RenderFigure renderOnce(const fs::path& sfz, const std::vector<NoteEvent>& events, double seconds,
                        InterpolationQuality quality) {
  SfzInstrument instrument({}, {256, quality});
  if (!instrument.loadInstrument(sfz).ok) {
    std::fprintf(stderr, "cannot load %s\n", sfz.c_str());
    std::exit(1);
  }
  instrument.prepare({kRate, kBlock});
  std::vector<float> l(kBlock), r(kBlock);
  const std::size_t total = static_cast<std::size_t>(seconds * kRate);
  std::size_t next = 0;
  double cpu = 0, voiceFrames = 0;
  for (std::size_t frame = 0; frame < total; frame += kBlock) {
    while (next < events.size() &&
           events[next].time * kRate < static_cast<double>(frame + kBlock)) {
      const NoteEvent& e = events[next++];
      if (e.on) {
        instrument.startNote(e.note, e.velocity, e.channel, e.time);
      } else {
        instrument.stopNote(e.note, e.channel, e.time);
      }
    }
    double start = threadCpuSeconds();
    instrument.render(l.data(), r.data(), kBlock, audio::BlockTime::offline(frame, kRate));
    cpu += threadCpuSeconds() - start;
    voiceFrames += static_cast<double>(instrument.activeVoiceCount()) * kBlock;
  }
  return {voiceFrames > 0 ? cpu * 1e9 / voiceFrames : 0, voiceFrames / static_cast<double>(total)};
}

RenderFigure medianOf(int runs, const fs::path& sfz, const std::vector<NoteEvent>& events,
                      double seconds, InterpolationQuality quality) {
  std::vector<RenderFigure> figures;
  for (int i = 0; i < runs; ++i) figures.push_back(renderOnce(sfz, events, seconds, quality));
  std::sort(figures.begin(), figures.end(),
            [](auto& a, auto& b) { return a.nsPerVoiceFrame < b.nsPerVoiceFrame; });
  return figures[figures.size() / 2];
}

void fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    std::complex<double> w = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1;
      for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
        auto u = a[i + k], v = a[i + k + len / 2] * wk;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// SINAD of the strongest sine in a 4-term Blackman-Harris window: its peak
// bin +-8 against everything else above 20 Hz.
double sinad(const std::vector<float>& x, std::size_t from, std::size_t n) {
  std::vector<std::complex<double>> a(n);
  for (std::size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / static_cast<double>(n);
    double w = 0.35875 - 0.48829 * std::cos(2 * M_PI * t) + 0.14128 * std::cos(4 * M_PI * t) -
               0.01168 * std::cos(6 * M_PI * t);
    a[i] = x[from + i] * w;
  }
  fft(a);
  std::vector<double> p(n / 2 + 1);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::norm(a[i]);
  std::size_t k = static_cast<std::size_t>(std::max_element(p.begin(), p.end()) - p.begin());
  std::size_t lo = k > 8 ? k - 8 : 0, hi = std::min(k + 9, p.size());
  std::size_t dc = static_cast<std::size_t>(20.0 * static_cast<double>(n) / kRate) + 1;
  double signal = 0, noise = 0;
  for (std::size_t i = lo; i < hi; ++i) signal += p[i];
  for (std::size_t i = dc; i < lo; ++i) noise += p[i];
  for (std::size_t i = hi; i < p.size(); ++i) noise += p[i];
  return 10 * std::log10(signal / noise);
}

double sineSinad(const fs::path& dir, InterpolationQuality quality, int semitones,
                 const std::string& wavDir) {
  SfzInstrument instrument({}, {16, quality});
  if (!instrument.loadInstrument(dir / "sine.sfz").ok) std::exit(1);
  instrument.prepare({kRate, kBlock});
  instrument.startNote(60 + semitones, 127, 0, audio::kNextBlock);
  std::vector<float> left, l(kBlock), r(kBlock);
  for (int b = 0; b < static_cast<int>(kRate) / static_cast<int>(kBlock); ++b) {
    instrument.render(l.data(), r.data(), kBlock,
                      audio::BlockTime::offline(static_cast<std::uint64_t>(b) * kBlock, kRate));
    left.insert(left.end(), l.begin(), l.end());
  }
  if (!wavDir.empty()) {
    std::string name = std::string(quality == InterpolationQuality::High ? "high" : "default") +
                       (semitones > 0 ? "_up" : "_down") + ".wav";
    writeWav(fs::path(wavDir) / name, left, 1, static_cast<int>(kRate), true);
  }
  return sinad(left, static_cast<std::size_t>(0.2 * kRate), 32768);
}

void runSinad(const fs::path& dir, const std::string& wavDir) {
  const int sr = 44100;
  std::vector<float> tone(static_cast<std::size_t>(sr) * 2);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 8000 * static_cast<double>(i) / sr));
  }
  writeWav(dir / "sine.wav", tone, 1, sr, false);
  std::ofstream(dir / "sine.sfz") << "<region> sample=sine.wav pitch_keycenter=60 amp_veltrack=0\n";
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

void runRender(const fs::path& dir, int runs) {
  writeWorkloadInstrument(dir);
  const fs::path sfz = dir / "test.sfz";
  struct Workload {
    const char* name;
    std::vector<NoteEvent> events;
    double seconds;
  };
  const Workload workloads[] = {{"chord 64", pattern(true, 64, 4.0, 3.0, 100), 4.0},
                                {"stream ~68", pattern(false, 68, 10.0, 2.0, 100), 10.0}};
  std::printf(
      "render cost, ns per voice per output frame (median of %d; 48 kHz stereo, %u-frame blocks)\n",
      runs, kBlock);
  std::printf(
      "  quoted, not measured here: chord 64 at mid quality A 14.7, B 27.0; at matched quality "
      "(about 70 dB) A 25.7, B 41.4; stream ~68 matched A 29.8, B 33.8\n");
  for (const auto& w : workloads) {
    for (auto [quality, name, goal] :
         {std::tuple{InterpolationQuality::Default, "default", kGoalDefaultNs},
          std::tuple{InterpolationQuality::High, "high", kGoalHighNs}}) {
      RenderFigure f = medianOf(runs, sfz, w.events, w.seconds, quality);
      std::printf("  %-10s %-8s %6.2f ns  (mean %.1f voices; goal %.0f ns, ratio %.2f)\n", w.name,
                  name, f.nsPerVoiceFrame, f.meanVoices, goal, f.nsPerVoiceFrame / goal);
    }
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
      const double start = threadCpuSeconds();
      instrument.render(l.data(), r.data(), kBlock, audio::BlockTime::offline(kBlock, kRate));
      times.push_back(1000.0 * (threadCpuSeconds() - start));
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
  fs::path dir = makeTempDir();
  bool all = modes.empty();
  if (all || modes[0] == "sinad") runSinad(dir, wavDir);
  if (all || modes[0] == "render") runRender(dir, runs);
  if (all || modes[0] == "burst") runBurst(dir, runs);
  fs::remove_all(dir);
  return 0;
}
