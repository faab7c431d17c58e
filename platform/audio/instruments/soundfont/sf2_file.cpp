/*
 * Reads the headers of a SoundFont bank into a Bank, pulling bytes through a BankSource that
 * stands on a file or on memory. A Parser walks the RIFF chunks, and the type of each LIST picks
 * the method that reads it. Sample data is only located, not loaded. The first failure stores its
 * reason and returns false up through every walk to run(), which drops the half-filled bank;
 * lesser oddities are gathered as warnings and leave with the finished bank.
 */
#include "platform/audio/instruments/soundfont/sf2_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace quorel::audio::soundfont {
namespace {

// Borrows the bytes without copying them, so the caller's buffer must outlive the source.
class MemorySource final : public BankSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t offset, std::size_t n, std::uint8_t* out) const override {
    // Subtracting after the first test cannot wrap, whereas offset + n could for a huge offset.
    // With 100 bytes, offset 90 allows n up to 10.
    if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
    std::memcpy(out, bytes_.data() + offset, n);
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Owns the descriptor and closes it when destroyed. Copying is deleted because two copies would
// close the same descriptor twice.
class FileSource final : public BankSource {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, std::size_t n, std::uint8_t* out) const override {
    if (offset > size_ || n > size_ - offset) return false;
    std::size_t done = 0;
    while (done < n) {
      // pread may deliver fewer bytes than asked, so the loop goes on from where it stopped. It
      // takes its offset as an argument and leaves the descriptor's file position alone, so reads
      // do not depend on one another's order. Zero bytes, as at the end of a file that shrank
      // after it was opened, counts as failure, and `out` may then be partly written.
      const ssize_t got = pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

// Little-endian, put together byte by byte, so neither the host's byte order nor the alignment of
// p matters: 34 12 is 0x1234.
std::uint16_t u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t u32(const std::uint8_t* p) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A fixed-width name: up to its first NUL, printable ASCII kept, trailing
// spaces dropped.
std::string name(const std::uint8_t* p, std::size_t width) {
  std::string out;
  // The width is tested before the byte, since a name that fills its field has no NUL to stop at.
  for (std::size_t i = 0; i < width && p[i] != 0; ++i) {
    out.push_back(p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '?');
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

struct Chunk {
  std::string id;
  std::uint64_t data = 0;  // offset of the chunk's data in the file
  std::uint64_t size = 0;
};

// Record sizes of the "pdta" chunks, and the smallest count each must have:
// its terminal record.
struct RecordList {
  const char* id;
  std::size_t recordBytes;
  std::vector<std::uint8_t> bytes;
  // Tells a missing chunk from an empty one, and gives away a second chunk of the same id.
  bool found = false;
  std::size_t count() const { return bytes.size() / recordBytes; }
  const std::uint8_t* record(std::size_t i) const { return bytes.data() + i * recordBytes; }
};

// Serves one call of run(): the warnings are moved out at its end, and the source and name are
// held by reference, so both must outlive the parser.
class Parser {
 public:
  Parser(const BankSource& source, const std::string& name) : source_(source), name_(name) {}

  ReadResult run() {
    Bank bank;
    if (!parse(bank)) return {std::nullopt, name_ + ": " + error_};
    return {std::move(bank), {}};
  }

 private:
  // Returns false so that a caller, or a visitor of forEachChunk, can record the reason and stop
  // in a single return statement.
  bool fail(std::string reason) {
    error_ = std::move(reason);
    return false;
  }

  // The chunk header at `at`, whose data must end by `end`.
  bool chunkAt(std::uint64_t at, std::uint64_t end, Chunk& out) {
    std::uint8_t header[8];
    // end < at is tested first, as end - at is unsigned and would wrap to a huge number.
    if (end < at || end - at < 8 || !source_.read(at, 8, header)) {
      return fail("a chunk header at byte " + std::to_string(at) + " is cut off");
    }
    out.id.assign(reinterpret_cast<const char*>(header), 4);
    // Ids end up in error and warning texts, so unprintable bytes become '?'. Bytes from 0x80 up
    // are caught whether char is signed (below 0x20) or unsigned (at least 0x7F).
    for (char& c : out.id) {
      if (c < 0x20 || c >= 0x7F) c = '?';
    }
    out.data = at + 8;
    out.size = u32(header + 4);
    // At least 8 bytes were left, so end - out.data cannot wrap. A header at 12 in a parent ending
    // at 100 has its data at 20 and may claim up to 80 bytes.
    if (out.size > end - out.data) {
      return fail("the \"" + out.id + "\" chunk at byte " + std::to_string(at) + " claims " +
                  std::to_string(out.size) + " bytes, but only " + std::to_string(end - out.data) +
                  " follow within its parent");
    }
    return true;
  }

  // The chunks of a list's data [begin, end), each visited once; chunks are
  // padded to an even size. Every step moves at least 8 bytes on, so a list
  // is walked in time bounded by its size.
  template <class Visit>
  bool forEachChunk(std::uint64_t begin, std::uint64_t end, Visit visit) {
    std::uint64_t at = begin;
    while (at < end) {
      // Too few bytes for another header are worth a warning, not a failure: the chunks before
      // them have been read.
      if (end - at < 8) {
        bank_warnings_.push_back(std::to_string(end - at) + " stray bytes at byte " +
                                 std::to_string(at) + " skipped");
        return true;
      }
      Chunk chunk;
      if (!chunkAt(at, end, chunk)) return false;
      if (!visit(chunk)) return false;
      // A chunk at 12 of size 5 has its data at 20 and ends at 25, so the next starts at 26. If an
      // odd last chunk lacks its pad byte, `at` lands one past the end, which the loop's < takes
      // as finished.
      at = chunk.data + chunk.size + (chunk.size & 1);
    }
    return true;
  }

  bool parse(Bank& bank) {
    const std::uint64_t fileSize = source_.size();
    std::uint8_t header[12];
    if (fileSize < 12 || !source_.read(0, 12, header)) {
      return fail("not a SoundFont bank: the file is too short");
    }
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "sfbk", 4) != 0) {
      return fail("not a SoundFont bank: it does not start with a RIFF \"sfbk\" chunk");
    }
    // Added in 64 bits, since a claimed size near 4 GiB plus the 8 header bytes would wrap in 32.
    const std::uint64_t riffEnd = 8 + static_cast<std::uint64_t>(u32(header + 4));
    if (riffEnd > fileSize) {
      return fail("the file is cut off: its RIFF chunk claims " + std::to_string(riffEnd) +
                  " bytes, the file has " + std::to_string(fileSize));
    }
    // The claimed size counts the four bytes of "sfbk", so an end below 12 lies before the place
    // where the walk starts.
    if (riffEnd < 12) return fail("the RIFF chunk is too short to hold a bank");
    // One byte over is let pass without a warning: it may be the pad byte of an odd-sized chunk.
    if (riffEnd + 1 < fileSize) {
      bank_warnings_.push_back(std::to_string(fileSize - riffEnd) +
                               " bytes after the bank's RIFF chunk ignored");
    }

    bool info = false, sdta = false, pdta = false;
    const bool walked = forEachChunk(12, riffEnd, [&](const Chunk& chunk) {
      if (chunk.id != "LIST" || chunk.size < 4) {
        bank_warnings_.push_back("a \"" + chunk.id + "\" chunk at the top level skipped");
        return true;
      }
      std::uint8_t type[4];
      if (!source_.read(chunk.data, 4, type)) return fail("a LIST chunk is cut off");
      const std::string_view kind(reinterpret_cast<const char*>(type), 4);
      // The list's type takes the first four bytes of its data; the inner chunks follow it.
      const std::uint64_t begin = chunk.data + 4, end = chunk.data + chunk.size;
      if (kind == "INFO") {
        info = true;
        return readInfo(begin, end, bank);
      }
      if (kind == "sdta") {
        sdta = true;
        return readSampleData(begin, end, bank);
      }
      if (kind == "pdta") {
        pdta = true;
        // Tested before readHeaders, which loads whole chunks into memory, so that a claimed size
        // cannot make it allocate without bound.
        if (chunk.size > kMaxHeaderBytes) {
          return fail("the \"pdta\" list holds " + std::to_string(chunk.size) +
                      " bytes, more than a bank's headers take");
        }
        return readHeaders(begin, end, bank);
      }
      bank_warnings_.push_back("a LIST \"" + std::string(kind) + "\" skipped");
      return true;
    });
    if (!walked) return false;
    // What is missing is judged only after the whole walk, so the three lists may come in any
    // order.
    if (!info) bank_warnings_.push_back("the bank has no INFO list; read as version 2.01");
    if (!sdta) return fail("the bank has no sample data (no \"sdta\" list)");
    if (!pdta) return fail("the bank has no presets (no \"pdta\" list)");
    if (bank.versionMajor != 2 && bank.versionMajor != 3) {
      return fail("version " + std::to_string(bank.versionMajor) + "." +
                  std::to_string(bank.versionMinor) + " is neither SoundFont 2 nor 3");
    }
    if (bank.presets.empty()) return fail("the bank holds no preset");
    bank.warnings = std::move(bank_warnings_);
    return true;
  }

  bool readInfo(std::uint64_t begin, std::uint64_t end, Bank& bank) {
    return forEachChunk(begin, end, [&](const Chunk& chunk) {
      if (chunk.id == "ifil") {
        std::uint8_t v[4];
        if (chunk.size < 4 || !source_.read(chunk.data, 4, v)) {
          return fail("the version (\"ifil\") chunk is too short");
        }
        bank.versionMajor = u16(v);
        bank.versionMinor = u16(v + 2);
      } else if (chunk.id == "INAM") {
        std::uint8_t text[256] = {};
        // A longer name is cut at 255 bytes, so the read fits the buffer whatever size the chunk
        // claims.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size, 255));
        if (!source_.read(chunk.data, n, text)) return fail("the bank's name is cut off");
        bank.name = name(text, n);
      }
      return true;
    });
  }

  bool readSampleData(std::uint64_t begin, std::uint64_t end, Bank& bank) {
    return forEachChunk(begin, end, [&](const Chunk& chunk) {
      if (chunk.id == "smpl") {
        // Only the place is noted, so reading a bank costs its headers, however large its samples
        // are.
        bank.sampleDataOffset = chunk.data;
        bank.sampleDataBytes = chunk.size;
      } else if (chunk.id == "sm24") {
        bank_warnings_.push_back(
            "the 24-bit sample extension (\"sm24\") is not played: "
            "samples sound with 16 bits");
      }
      return true;
    });
  }

  // Works in two passes: first every list's raw records are loaded, then they are decoded. The
  // chunks may thus come in any order, although zones are checked against the generator and
  // modulator counts, and presets and instruments against the zone counts.
  bool readHeaders(std::uint64_t begin, std::uint64_t end, Bank& bank) {
    // The names bound further down take these entries by position, so the two orders must change
    // together.
    RecordList lists[] = {{"phdr", 38, {}}, {"pbag", 4, {}},  {"pmod", 10, {}},
                          {"pgen", 4, {}},  {"inst", 22, {}}, {"ibag", 4, {}},
                          {"imod", 10, {}}, {"igen", 4, {}},  {"shdr", 46, {}}};
    const bool walked = forEachChunk(begin, end, [&](const Chunk& chunk) {
      for (RecordList& list : lists) {
        if (chunk.id != list.id) continue;
        if (list.found) return fail("the \"" + chunk.id + "\" chunk appears twice");
        // Makes count() exact: a "phdr" of 76 bytes is two records, one preset and the terminal
        // one.
        if (chunk.size % list.recordBytes != 0) {
          return fail("the \"" + chunk.id + "\" chunk holds " + std::to_string(chunk.size) +
                      " bytes, not a whole number of " + std::to_string(list.recordBytes) +
                      "-byte records");
        }
        list.found = true;
        list.bytes.resize(static_cast<std::size_t>(chunk.size));
        if (!source_.read(chunk.data, list.bytes.size(), list.bytes.data())) {
          return fail("the \"" + chunk.id + "\" chunk is cut off");
        }
        return true;
      }
      bank_warnings_.push_back("a \"" + chunk.id + "\" chunk in the headers skipped");
      return true;
    });
    if (!walked) return false;
    for (const RecordList& list : lists) {
      if (!list.found) return fail(std::string("the headers have no \"") + list.id + "\" chunk");
      // Every list ends with a terminal record.
      if (list.count() == 0) return fail(std::string("the \"") + list.id + "\" chunk is empty");
    }
    const auto& [phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr] = lists;

    // The zones come first because the preset and instrument ranges below are checked against how
    // many there are.
    if (!readBags(pbag, pgen.count(), pmod.count(), "preset", bank.presetZones) ||
        !readBags(ibag, igen.count(), imod.count(), "instrument", bank.instrumentZones)) {
      return false;
    }
    readGenerators(pgen, bank.presetGenerators);
    readGenerators(igen, bank.instrumentGenerators);
    readModulators(pmod, bank.presetModulators);
    readModulators(imod, bank.instrumentModulators);

    const std::size_t presetZones = bank.presetZones.size();
    // The last record is no preset; it only closes the range of the one before. First zones of 0,
    // 2 and 5 in three records give two presets, with zones 0 to 1 and 2 to 4. Equal neighbours
    // give a preset without zones, which is accepted.
    for (std::size_t i = 0; i + 1 < phdr.count(); ++i) {
      const std::uint8_t* p = phdr.record(i);
      Preset preset;
      preset.name = name(p, 20);
      preset.program = u16(p + 20);
      preset.bank = u16(p + 22);
      preset.firstZone = u16(p + 24);
      preset.endZone = u16(phdr.record(i + 1) + 24);
      if (preset.endZone < preset.firstZone || preset.endZone > presetZones) {
        return fail("the zones of preset " + std::to_string(i) + " (\"" + preset.name +
                    "\") are out of order or out of range");
      }
      bank.presets.push_back(std::move(preset));
    }
    const std::size_t instrumentZones = bank.instrumentZones.size();
    for (std::size_t i = 0; i + 1 < inst.count(); ++i) {
      const std::uint8_t* p = inst.record(i);
      Instrument instrument;
      instrument.name = name(p, 20);
      instrument.firstZone = u16(p + 20);
      // As with presets, the end is the next record's first zone, here at byte 20, straight after
      // the name.
      instrument.endZone = u16(inst.record(i + 1) + 20);
      if (instrument.endZone < instrument.firstZone || instrument.endZone > instrumentZones) {
        return fail("the zones of instrument " + std::to_string(i) + " (\"" + instrument.name +
                    "\") are out of order or out of range");
      }
      bank.instruments.push_back(std::move(instrument));
    }
    for (std::size_t i = 0; i + 1 < shdr.count(); ++i) {
      const std::uint8_t* p = shdr.record(i);
      SampleHeader s;
      s.name = name(p, 20);
      // Offsets and loop points are copied with no range check, so an odd sample header does not
      // fail the bank here. buildPresetSet asks sampleProblem about a zone's sample before it
      // keeps the zone.
      s.start = u32(p + 20);
      s.end = u32(p + 24);
      s.loopStart = u32(p + 28);
      s.loopEnd = u32(p + 32);
      s.sampleRate = u32(p + 36);
      s.originalPitch = p[40];
      // A signed byte: 0xFB is -5.
      s.pitchCorrection = static_cast<std::int8_t>(p[41]);
      s.link = u16(p + 42);
      s.type = u16(p + 44);
      bank.samples.push_back(std::move(s));
    }
    return true;
  }

  // Zones from a bag list: zone i takes the generators and modulators from its
  // bag up to the next bag. Indices must grow and stay within the lists.
  bool readBags(const RecordList& bags, std::size_t generators, std::size_t modulators,
                const char* kind, std::vector<Zone>& zones) {
    for (std::size_t i = 0; i + 1 < bags.count(); ++i) {
      Zone zone;
      zone.firstGenerator = u16(bags.record(i));
      zone.firstModulator = u16(bags.record(i) + 2);
      zone.endGenerator = u16(bags.record(i + 1));
      zone.endModulator = u16(bags.record(i + 1) + 2);
      // An end equal to the list's count is allowed, as ends are exclusive, and a zone may be
      // empty. After this check, walking a zone from first to end stays within its lists.
      if (zone.endGenerator < zone.firstGenerator || zone.endGenerator > generators ||
          zone.endModulator < zone.firstModulator || zone.endModulator > modulators) {
        return fail(std::string("the generators or modulators of ") + kind + " zone " +
                    std::to_string(i) + " are out of order or out of range");
      }
      zones.push_back(zone);
    }
    return true;
  }

  // The terminal record is copied along with the rest, so the vector has as many entries as the
  // count that readBags checked against, and a zone's indices fit it unchanged.
  static void readGenerators(const RecordList& list, std::vector<Generator>& out) {
    out.reserve(list.count());
    for (std::size_t i = 0; i < list.count(); ++i) {
      out.push_back({u16(list.record(i)), u16(list.record(i) + 2)});
    }
  }

  static void readModulators(const RecordList& list, std::vector<Modulator>& out) {
    out.reserve(list.count());
    for (std::size_t i = 0; i < list.count(); ++i) {
      const std::uint8_t* p = list.record(i);
      // The third field is the only signed one: 0xFFFF there is read as -1.
      out.push_back(
          {u16(p), u16(p + 2), static_cast<std::int16_t>(u16(p + 4)), u16(p + 6), u16(p + 8)});
    }
  }

  const BankSource& source_;
  const std::string& name_;
  std::string error_;
  std::vector<std::string> bank_warnings_;
};

}  // namespace

std::unique_ptr<BankSource> openBankFile(const std::filesystem::path& file, std::string& error) {
  // O_CLOEXEC keeps the descriptor from leaking into programs the process starts.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = file.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  // A directory can be opened for reading too, and a pipe has no length to check reads against, so
  // only regular files pass. Until FileSource takes the descriptor over, each way out has to close
  // it here.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = file.string() + ": not a regular file";
    return nullptr;
  }
  return std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(st.st_size));
}

std::unique_ptr<BankSource> memoryBank(std::span<const std::uint8_t> bytes) {
  return std::make_unique<MemorySource>(bytes);
}

// The name serves only to prefix the error text. The Bank keeps no reference to the source, which
// is why loading samples later takes the source again.
ReadResult readBank(const BankSource& source, const std::string& name) {
  return Parser(source, name).run();
}

}  // namespace quorel::audio::soundfont
