// Writes the seed banks of the soundfont_bank fuzz target: small banks of
// our own making that reach the reader's paths (SF2 and SF3 samples, loops,
// global zones, preset generators, modulators, stereo pairs, a drum kit, and
// a few broken ones). Not built by default:
//
//   cmake --build --preset release --target quorel_soundfont_corpus_writer
//   build/release/bin/quorel_soundfont_corpus_writer tests/fuzz/soundfont_corpus
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "soundfont_writer.h"

namespace {

using namespace quorel::testing;

SfSample tone(double hz, std::uint16_t type = 1) {
  SfSample s;
  for (int i = 0; i < 1100; ++i) {
    s.frames.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * hz * i / 22050)));
  }
  s.rate = 22050;
  s.root = 69;
  s.loopStart = 500;
  s.loopEnd = 1000;
  s.type = type;
  return s;
}

void write(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

SfBank everything(bool vorbis) {
  SfBank bank;
  bank.vorbis = vorbis;
  bank.samples = {tone(441), tone(441, 4), tone(441, 2), tone(882)};
  // A global zone, a looped zone with envelopes, LFOs and a filter, and a
  // stereo pair.
  bank.instruments.push_back(
      {"melodic",
       {{{{48, 100}, {17, -100}}, {{0x0502, 48, 0, 0, 0}}},
        {{range(43, 0, 59),
          range(44, 1, 100),
          {54, 1},
          {8, 9000},
          {9, 100},
          {26, -2400},
          {28, 0},
          {29, 500},
          {11, -1200},
          {5, 50},
          {13, 30},
          {22, -1000},
          {6, 20},
          {36, 0},
          {37, 300},
          {38, -1200},
          {40, 50},
          {57, 0},
          {53, 0}},
         {{0x0002, 8, 2400, 0, 0}, {0x0203, 48, 100, 0, 0}, {0x0081, 6, 80, 0, 0}}},
        {{range(43, 60, 127), {17, -500}, {54, 3}, {53, 1}}, {}},
        {{range(43, 60, 127), {17, 500}, {54, 3}, {53, 2}}, {}}}});
  bank.instruments.push_back(
      {"kit",
       {{{range(43, 42, 42), {57, 1}, {46, 42}, {47, 90}, {53, 3}}, {}},
        {{range(43, 46, 46), {57, 1}, {0, 10}, {1, -10}, {2, 5}, {3, -5}, {53, 3}}, {}}}});
  bank.presets.push_back(
      {"piano",
       0,
       0,
       {{{{51, 1}}, {{0x0502, 48, 200, 0, 0}}}, {{range(43, 0, 100), {52, 10}, {41, 0}}, {}}}});
  bank.presets.push_back({"variation", 0, 8, {{{{41, 0}}, {}}}});
  bank.presets.push_back({"kit", 0, 128, {{{{41, 1}}, {}}}});
  return bank;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  write(dir / "one-sample.sf2", writeBank(oneSampleBank(tone(441), {{54, 1}})));
  write(dir / "everything.sf2", writeBank(everything(false)));
  write(dir / "everything.sf3", writeBank(everything(true)));
  std::vector<std::uint8_t> cut = writeBank(everything(false));
  cut.resize(cut.size() * 2 / 3);
  write(dir / "cut-off.sf2", cut);
  return 0;
}
