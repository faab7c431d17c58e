// The sampler workload shared by quorel_sampler_bench and the peer harness
// (peer_bench.cpp): the note patterns, the timing loop, the sine analysis and
// the scenes rendered for the side-by-side comparison. It includes nothing of
// the project, so that the harness can be built against another player alone.
#pragma once

#include <time.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace sampler_bench {

constexpr double kRate = 48000;
constexpr std::uint32_t kBlock = 256;
constexpr int kVoices = 256;

// What every region of the modulated load carries on top of the plain one: a
// 2-pole low-pass with a filter envelope, an amplitude LFO and a pitch LFO.
inline const char* kModulation =
    "fil_type=lpf_2p cutoff=2000 resonance=3 fileg_attack=0.1 fileg_decay=0.5 fileg_sustain=50 "
    "fileg_depth=2400 amplfo_freq=5 amplfo_depth=2 pitchlfo_freq=6 pitchlfo_depth=15";

struct NoteEvent {
  double time;
  bool on;
  int note, velocity, channel;
};

// The note patterns of the workload: a chord of `voices` notes at 0.05 s held
// `hold` seconds, or a stream of overlapping notes with about `voices` at once.
inline std::vector<NoteEvent> pattern(bool chord, int voices, double seconds, double hold,
                                      int velocity) {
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

struct Workload {
  const char* name;
  std::vector<NoteEvent> events;
  double seconds;
};

inline std::vector<Workload> workloads() {
  return {{"chord-64", pattern(true, 64, 4.0, 3.0, 100), 4.0},
          {"stream-68", pattern(false, 68, 10.0, 2.0, 100), 10.0}};
}

inline double threadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct RenderFigure {
  double nsPerVoiceFrame;
  double meanVoices;
};

// Plays `events` through `player` in kBlock-frame blocks for `seconds` and
// returns the render-thread CPU per voice and frame. The player has
//   void note(const NoteEvent&, std::uint32_t offsetInBlock)  (before render)
//   void render(std::uint64_t firstFrame, float* left, float* right)
//   int voices()  (sounding after the block)
// Only render() is timed.
template <class Player>
RenderFigure timeWorkload(Player& player, const std::vector<NoteEvent>& events, double seconds) {
  std::vector<float> l(kBlock), r(kBlock);
  const auto total = static_cast<std::uint64_t>(seconds * kRate);
  std::size_t next = 0;
  double cpu = 0, voiceFrames = 0;
  for (std::uint64_t frame = 0; frame < total; frame += kBlock) {
    while (next < events.size() &&
           events[next].time * kRate < static_cast<double>(frame + kBlock)) {
      const NoteEvent& e = events[next++];
      const auto at = static_cast<std::uint64_t>(std::llround(e.time * kRate));
      player.note(e, static_cast<std::uint32_t>(at > frame ? at - frame : 0));
    }
    double start = threadCpuSeconds();
    player.render(frame, l.data(), r.data());
    cpu += threadCpuSeconds() - start;
    voiceFrames += static_cast<double>(player.voices()) * kBlock;
  }
  return {voiceFrames > 0 ? cpu * 1e9 / voiceFrames : 0, voiceFrames / static_cast<double>(total)};
}

// Renders `events` for `seconds` into interleaved stereo.
template <class Player>
std::vector<float> renderWorkload(Player& player, const std::vector<NoteEvent>& events,
                                  double seconds) {
  std::vector<float> l(kBlock), r(kBlock), out;
  const auto total = static_cast<std::uint64_t>(seconds * kRate);
  std::size_t next = 0;
  for (std::uint64_t frame = 0; frame < total; frame += kBlock) {
    while (next < events.size() &&
           events[next].time * kRate < static_cast<double>(frame + kBlock)) {
      const NoteEvent& e = events[next++];
      const auto at = static_cast<std::uint64_t>(std::llround(e.time * kRate));
      player.note(e, static_cast<std::uint32_t>(at > frame ? at - frame : 0));
    }
    player.render(frame, l.data(), r.data());
    for (std::uint32_t i = 0; i < kBlock; ++i) {
      out.push_back(l[i]);
      out.push_back(r[i]);
    }
  }
  return out;
}

// One note of one instrument, rendered by every player for the side-by-side
// comparison (compare.py reads the files).
struct Scene {
  const char* name;  // the WAV file's name without extension
  const char* sfz;   // in the instrument folder
  int key, velocity;
  double hold, seconds;
};

inline std::vector<Scene> scenes() {
  return {
      {"plain-v100", "test.sfz", 60, 100, 1.5, 2.0},
      {"plain-v50", "test.sfz", 60, 50, 1.5, 2.0},
      {"modulated-v100", "modulated.sfz", 60, 100, 1.5, 2.0},
      {"noise-dry", "scene-noise-dry.sfz", 60, 127, 1.5, 1.6},
      {"noise-lpf400", "scene-noise-lpf400.sfz", 60, 127, 1.5, 1.6},
      {"noise-lpf2000-res3", "scene-noise-lpf2000-res3.sfz", 60, 127, 1.5, 1.6},
      {"noise-fileg", "scene-noise-fileg.sfz", 60, 127, 1.5, 1.6},
      {"sine-amplfo", "scene-sine-amplfo.sfz", 60, 127, 1.5, 1.6},
      {"sine-pitchlfo", "scene-sine-pitchlfo.sfz", 60, 127, 1.5, 1.6},
  };
}

// The scene instruments: one region over a 48 kHz mono sample (white noise or
// a 1 kHz sine, looped), played at its root so that nothing is resampled and
// the dry render is the sample itself.
struct SceneInstrument {
  const char* file;
  const char* sample;
  const char* opcodes;
};

inline std::vector<SceneInstrument> sceneInstruments() {
  return {
      {"scene-noise-dry.sfz", "noise.wav", ""},
      {"scene-noise-lpf400.sfz", "noise.wav", "fil_type=lpf_2p cutoff=400 resonance=0"},
      {"scene-noise-lpf2000-res3.sfz", "noise.wav", "fil_type=lpf_2p cutoff=2000 resonance=3"},
      {"scene-noise-fileg.sfz", "noise.wav",
       "fil_type=lpf_2p cutoff=500 resonance=0 fileg_attack=0.1 fileg_decay=0.5 "
       "fileg_sustain=50 fileg_depth=2400"},
      {"scene-sine-amplfo.sfz", "sine1k.wav", "amplfo_freq=5 amplfo_depth=2"},
      {"scene-sine-pitchlfo.sfz", "sine1k.wav", "pitchlfo_freq=6 pitchlfo_depth=15"},
  };
}

inline void fft(std::vector<std::complex<double>>& a) {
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
inline double sinad(const std::vector<float>& x, std::size_t from, std::size_t n) {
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

// SINAD of the left channel of the sine instrument (sine.sfz: an 8 kHz sine
// in a 44.1 kHz file, root 60) played `semitones` from its root for a second.
template <class Player>
double sineSinad(Player& player, int semitones, std::vector<float>* left = nullptr) {
  std::vector<NoteEvent> events = {{0.0, true, 60 + semitones, 127, 0}};
  std::vector<float> stereo = renderWorkload(player, events, 1.0), mono;
  for (std::size_t i = 0; i < stereo.size(); i += 2) mono.push_back(stereo[i]);
  if (left) *left = mono;
  return sinad(mono, static_cast<std::size_t>(0.2 * kRate), 32768);
}

}  // namespace sampler_bench
