#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorel::audio::soundfont {

// A SoundFont 2 or 3 bank as the file lays it out: the presets, instruments,
// zones, generators, modulators and sample headers of its "pdta" list, and
// where its sample data lies. Nothing of the sample data itself is read here,
// so reading a 150 MB bank costs what its few hundred kilobytes of headers
// cost; the samples a song needs are read later (sf2_samples.h).
//
// The file is outside input. Every count and index is checked against the
// bytes that carry it, so memory and time are bounded by the file's size; a
// structure that cannot be read (a chunk that runs past its parent, a record
// list that is not a whole number of records, indices out of order or out of
// range) is refused with a reason that names the chunk. Faults that leave the
// rest usable (a zone that names no instrument or sample there is, a sample
// whose data lies outside the sample chunk) are warned about and skipped.

// A generator as stored: the operator and its amount, a signed word or, for
// the key and velocity ranges, a low and a high byte.
struct Generator {
  std::uint16_t oper = 0;
  std::uint16_t raw = 0;
  int amount() const { return static_cast<std::int16_t>(raw); }
  int low() const { return raw & 0xFF; }
  int high() const { return raw >> 8; }
};

struct Modulator {
  std::uint16_t source = 0;
  std::uint16_t destination = 0;
  std::int16_t amount = 0;
  std::uint16_t amountSource = 0;
  std::uint16_t transform = 0;
  bool operator==(const Modulator&) const = default;
};

// A zone's generators and modulators: index ranges into the bank's lists.
struct Zone {
  std::uint32_t firstGenerator = 0, endGenerator = 0;
  std::uint32_t firstModulator = 0, endModulator = 0;
};

struct Preset {
  std::string name;
  int program = 0;  // wPreset
  int bank = 0;     // wBank; 128 is the percussion bank
  std::uint32_t firstZone = 0, endZone = 0;
};

struct Instrument {
  std::string name;
  std::uint32_t firstZone = 0, endZone = 0;
};

// Sample types (sfSampleType).
inline constexpr std::uint16_t kSampleMono = 1;
inline constexpr std::uint16_t kSampleRight = 2;
inline constexpr std::uint16_t kSampleLeft = 4;
inline constexpr std::uint16_t kSampleRom = 0x8000;
inline constexpr std::uint16_t kSampleVorbis = 0x10;  // SF3: the data is an Ogg Vorbis stream

struct SampleHeader {
  std::string name;
  // SF2: frames of the sample chunk, end one past the last. SF3 compressed:
  // start and end are bytes of the sample chunk, the loop frames of the
  // decoded sample.
  std::uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0;
  std::uint32_t sampleRate = 0;
  int originalPitch = 60;
  int pitchCorrection = 0;  // cents
  std::uint16_t link = 0, type = 1;
  bool compressed() const { return (type & kSampleVorbis) != 0; }
};

struct Bank {
  int versionMajor = 2, versionMinor = 1;
  std::string name;
  std::vector<Preset> presets;  // the terminal record left out, as in the rest
  std::vector<Instrument> instruments;
  std::vector<Zone> presetZones, instrumentZones;
  std::vector<Generator> presetGenerators, instrumentGenerators;
  std::vector<Modulator> presetModulators, instrumentModulators;
  std::vector<SampleHeader> samples;
  // The "smpl" chunk: where its bytes start in the file and how many there are.
  std::uint64_t sampleDataOffset = 0, sampleDataBytes = 0;
  std::vector<std::string> warnings;  // each a line: what was skipped and where
};

// Where a bank's bytes come from: its file, read where the reader asks, so
// that sample data is only read when a sample is loaded; or memory (tests and
// the fuzzer). read() may be called from several threads at once.
class BankSource {
 public:
  virtual ~BankSource() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly n bytes at offset, or false.
  virtual bool read(std::uint64_t offset, std::size_t n, std::uint8_t* out) const = 0;
};

// A regular file opened for reading, or null with the reason in `error`.
std::unique_ptr<BankSource> openBankFile(const std::filesystem::path& file, std::string& error);
// Bytes that outlive the source.
std::unique_ptr<BankSource> memoryBank(std::span<const std::uint8_t> bytes);

struct ReadResult {
  std::optional<Bank> bank;
  std::string error;  // when !bank: what, in which chunk
  explicit operator bool() const { return bank.has_value(); }
};

// The largest "pdta" list the reader takes: banks of tens of thousands of
// zones hold a few megabytes of it; beyond this the file is not a bank anyone
// plays.
inline constexpr std::size_t kMaxHeaderBytes = 64u << 20;

// Reads the headers of a bank; `name` is how errors name it.
ReadResult readBank(const BankSource& source, const std::string& name);

}  // namespace quorel::audio::soundfont
