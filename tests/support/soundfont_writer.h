#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorel::testing {

// Small SoundFont banks made from a description, for tests and the fuzz
// corpus: samples, instruments and presets with their zones' generators and
// modulators, written as SoundFont 2 (16-bit samples) or 3 (Ogg Vorbis).

struct SfSample {
  std::string name = "sample";
  std::vector<float> frames;  // mono, -1..1
  int rate = 44100;
  int root = 60;
  int correction = 0;                         // cents
  std::int64_t loopStart = -1, loopEnd = -1;  // frames of this sample; the end one past the loop
  std::uint16_t type = 1;                     // 1 mono, 2 right, 4 left
};

struct SfGenerator {
  int oper = 0;
  int amount = 0;  // for the ranges: low | high << 8
};
inline SfGenerator range(int oper, int lo, int hi) {
  return {oper, lo | hi << 8};
}

struct SfModulator {
  std::uint16_t source = 0, destination = 0;
  std::int16_t amount = 0;
  std::uint16_t amountSource = 0, transform = 0;
};

// A zone: its generators in order (an instrument's zone ends with sampleID,
// 53, a preset's with instrument, 41; one without is a global zone).
struct SfZone {
  std::vector<SfGenerator> generators;
  std::vector<SfModulator> modulators;
};

struct SfInstrument {
  std::string name = "instrument";
  std::vector<SfZone> zones;
};

struct SfPreset {
  std::string name = "preset";
  int program = 0, bank = 0;
  std::vector<SfZone> zones;
};

struct SfBank {
  std::vector<SfSample> samples;
  std::vector<SfInstrument> instruments;
  std::vector<SfPreset> presets;
  bool vorbis = false;  // SoundFont 3: every sample an Ogg Vorbis stream
};

std::vector<std::uint8_t> writeBank(const SfBank& bank);
void writeBankFile(const std::filesystem::path& file, const SfBank& bank);

// A bank of one preset on one sample: the instrument zone's generators are
// `generators` followed by sampleID.
SfBank oneSampleBank(const SfSample& sample, std::vector<SfGenerator> generators = {},
                     int program = 0, int bank = 0);

}  // namespace quorel::testing
