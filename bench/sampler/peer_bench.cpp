// The sampler workload (workload.h) played by another open SFZ player through
// its library, so that its cost and its sound are measured in the same run as
// ours. run.sh builds it against a player's installed library when it is given
// the player's prefix; the project's build never does:
//   c++ -O2 -std=c++20 -DPEER_LIQUIDSFZ peer_bench.cpp $(pkg-config --cflags --libs liquidsfz)
//   c++ -O2 -std=c++20 -DPEER_SFIZZ peer_bench.cpp $(pkg-config --cflags --libs sfizz)
// Modes, DIR holding what `quorel_sampler_bench instruments DIR` writes, and
// each quality given as LABEL=N (our quality's name and the player's setting):
//   matched DIR LABEL=N...        the sine's SINAD at each quality, and one timed run of each
//                                 load, workload and quality, in quorel_sampler_bench's lines
//   scenes DIR OUT N              renders the comparison scenes into OUT/NAME.wav
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "workload.h"

#if defined(PEER_LIQUIDSFZ)
#include <liquidsfz.hh>
#elif defined(PEER_SFIZZ)
#include <sfizz.hpp>
#else
#error "define PEER_LIQUIDSFZ or PEER_SFIZZ"
#endif

namespace {

namespace fs = std::filesystem;
using sampler_bench::kBlock;
using sampler_bench::kRate;
using sampler_bench::NoteEvent;

#if defined(PEER_LIQUIDSFZ)
constexpr const char* kPlayer = "liquidsfz";

// liquidsfz: samples read whole before the first note (a preload longer than
// any sample, and process() waits for anything not yet read).
class PeerPlayer {
 public:
  PeerPlayer(const fs::path& sfz, int quality) {
    synth_.set_sample_rate(static_cast<unsigned>(kRate));
    synth_.set_max_voices(sampler_bench::kVoices);
    synth_.set_preload_time(60000);
    synth_.set_live_mode(false);
    synth_.set_sample_quality(quality);
    if (!synth_.load(sfz.string())) {
      std::fprintf(stderr, "liquidsfz cannot load %s\n", sfz.c_str());
      std::exit(1);
    }
  }
  void note(const NoteEvent& e, std::uint32_t offset) {
    if (e.on) {
      synth_.add_event_note_on(offset, e.channel, e.note, e.velocity);
    } else {
      synth_.add_event_note_off(offset, e.channel, e.note);
    }
  }
  void render(std::uint64_t, float* left, float* right) {
    float* out[2] = {left, right};
    synth_.process(out, kBlock);
  }
  int voices() const { return static_cast<int>(synth_.active_voice_count()); }

 private:
  LiquidSFZ::Synth synth_;
};

#else
constexpr const char* kPlayer = "sfizz";

// sfizz: samples preloaded whole (a preload size longer than any sample), the
// quality set for its live mode, which it renders in. It has no MIDI channels.
class PeerPlayer {
 public:
  PeerPlayer(const fs::path& sfz, int quality) {
    synth_.setSampleRate(static_cast<float>(kRate));
    synth_.setSamplesPerBlock(static_cast<int>(kBlock));
    synth_.setNumVoices(sampler_bench::kVoices);
    synth_.setPreloadSize(1u << 20);
    synth_.setSampleQuality(sfz::Sfizz::ProcessLive, quality);
    if (!synth_.loadSfzFile(sfz.string())) {
      std::fprintf(stderr, "sfizz cannot load %s\n", sfz.c_str());
      std::exit(1);
    }
  }
  void note(const NoteEvent& e, std::uint32_t offset) {
    if (e.on) {
      synth_.noteOn(static_cast<int>(offset), e.note, e.velocity);
    } else {
      synth_.noteOff(static_cast<int>(offset), e.note, 0);
    }
  }
  void render(std::uint64_t, float* left, float* right) {
    float* out[2] = {left, right};
    synth_.renderBlock(out, kBlock, 1);
  }
  int voices() const { return synth_.getNumActiveVoices(); }

 private:
  sfz::Sfizz synth_;
};
#endif

// 32-bit float WAV, interleaved stereo at kRate.
void writeFloatWav(const fs::path& file, const std::vector<float>& interleaved) {
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(interleaved.size() * sizeof(float));
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);  // IEEE float
  u16(2);
  u32(static_cast<std::uint32_t>(kRate));
  u32(static_cast<std::uint32_t>(kRate) * 8);
  u16(8);
  u16(32);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(interleaved.data()), bytes);
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    std::exit(1);
  }
}

int runMatched(const fs::path& dir, const std::vector<std::string>& qualities) {
  struct Quality {
    std::string label;
    int setting;
  };
  std::vector<Quality> parsed;
  for (const auto& q : qualities) {
    auto eq = q.find('=');
    if (eq == std::string::npos) return 2;
    parsed.push_back({q.substr(0, eq), std::atoi(q.c_str() + eq + 1)});
  }
  for (const auto& q : parsed) {
    PeerPlayer up(dir / "sine.sfz", q.setting), down(dir / "sine.sfz", q.setting);
    std::printf("sinad %s %s %.1f %.1f setting %d\n", kPlayer, q.label.c_str(),
                sampler_bench::sineSinad(up, 5), sampler_bench::sineSinad(down, -5), q.setting);
  }
  for (const auto& w : sampler_bench::workloads()) {
    for (const char* load : {"plain", "modulated"}) {
      const fs::path sfz = dir / (std::string(load) == "plain" ? "test.sfz" : "modulated.sfz");
      for (const auto& q : parsed) {
        PeerPlayer player(sfz, q.setting);
        auto f = sampler_bench::timeWorkload(player, w.events, w.seconds);
        std::printf("render %s %s %s %s %.3f %.2f\n", kPlayer, load, w.name, q.label.c_str(),
                    f.nsPerVoiceFrame, f.meanVoices);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}

int runScenes(const fs::path& dir, const fs::path& out, int quality) {
  fs::create_directories(out);
  for (const auto& s : sampler_bench::scenes()) {
    PeerPlayer player(dir / s.sfz, quality);
    std::vector<NoteEvent> events = {{0.0, true, s.key, s.velocity, 0},
                                     {s.hold, false, s.key, 0, 0}};
    writeFloatWav(out / (std::string(s.name) + ".wav"),
                  sampler_bench::renderWorkload(player, events, s.seconds));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "matched") {
    return runMatched(args[1], {args.begin() + 2, args.end()});
  }
  if (args.size() == 4 && args[0] == "scenes") {
    return runScenes(args[1], args[2], std::atoi(args[3].c_str()));
  }
  std::fprintf(stderr,
               "usage: peer_bench matched DIR LABEL=QUALITY...\n"
               "       peer_bench scenes DIR OUT QUALITY\n");
  return 2;
}
