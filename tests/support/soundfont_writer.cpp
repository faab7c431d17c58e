#include "soundfont_writer.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace quorel::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8 & 0xFF));
}
void put32(Bytes& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void putName(Bytes& out, const std::string& name) {
  for (std::size_t i = 0; i < 20; ++i) {
    out.push_back(i < name.size() && i < 19 ? static_cast<std::uint8_t>(name[i]) : 0);
  }
}
Bytes chunk(const char* id, const Bytes& data) {
  Bytes out(id, id + 4);
  put32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
  return out;
}
Bytes list(const char* type, const std::vector<Bytes>& chunks) {
  Bytes data(type, type + 4);
  for (const Bytes& c : chunks) data.insert(data.end(), c.begin(), c.end());
  return chunk("LIST", data);
}

// One mono stream of Ogg Vorbis in memory.
class VorbisWriter {
 public:
  Bytes encode(const std::vector<float>& frames, int rate) {
    bytes_.clear();
    pos_ = 0;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* self) -> sf_count_t {
      return static_cast<sf_count_t>(static_cast<VorbisWriter*>(self)->bytes_.size());
    };
    io.seek = [](sf_count_t offset, int whence, void* self) -> sf_count_t {
      auto* w = static_cast<VorbisWriter*>(self);
      const auto size = static_cast<sf_count_t>(w->bytes_.size());
      w->pos_ = (whence == SEEK_CUR ? w->pos_ : whence == SEEK_END ? size : 0) + offset;
      return w->pos_;
    };
    io.read = [](void* out, sf_count_t count, void* self) -> sf_count_t {
      auto* w = static_cast<VorbisWriter*>(self);
      const auto size = static_cast<sf_count_t>(w->bytes_.size());
      count = std::clamp<sf_count_t>(count, 0, size - w->pos_);
      std::memcpy(out, w->bytes_.data() + w->pos_, static_cast<std::size_t>(count));
      w->pos_ += count;
      return count;
    };
    io.write = [](const void* in, sf_count_t count, void* self) -> sf_count_t {
      auto* w = static_cast<VorbisWriter*>(self);
      const auto end = static_cast<std::size_t>(w->pos_ + count);
      if (w->bytes_.size() < end) w->bytes_.resize(end);
      std::memcpy(w->bytes_.data() + w->pos_, in, static_cast<std::size_t>(count));
      w->pos_ += count;
      return count;
    };
    io.tell = [](void* self) -> sf_count_t { return static_cast<VorbisWriter*>(self)->pos_; };
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, this);
    if (!file) throw std::runtime_error(std::string("vorbis: ") + sf_strerror(nullptr));
    sf_writef_float(file, frames.data(), static_cast<sf_count_t>(frames.size()));
    sf_close(file);
    return bytes_;
  }

 private:
  Bytes bytes_;
  sf_count_t pos_ = 0;
};

// The zones of a list of presets or instruments as bag, generator and
// modulator records, each list ending with its terminal record.
struct ZoneRecords {
  Bytes bags, generators, modulators;
  unsigned generatorCount = 0, modulatorCount = 0, bagCount = 0;
  void add(const SfZone& zone) {
    put16(bags, generatorCount);
    put16(bags, modulatorCount);
    ++bagCount;
    for (const SfGenerator& g : zone.generators) {
      put16(generators, static_cast<unsigned>(g.oper));
      put16(generators, static_cast<unsigned>(g.amount) & 0xFFFF);
      ++generatorCount;
    }
    for (const SfModulator& m : zone.modulators) {
      put16(modulators, m.source);
      put16(modulators, m.destination);
      put16(modulators, static_cast<std::uint16_t>(m.amount));
      put16(modulators, m.amountSource);
      put16(modulators, m.transform);
      ++modulatorCount;
    }
  }
  void finish() {
    put16(bags, generatorCount);
    put16(bags, modulatorCount);
    put32(generators, 0);
    modulators.insert(modulators.end(), 10, 0);
  }
};

}  // namespace

std::vector<std::uint8_t> writeBank(const SfBank& bank) {
  Bytes smpl, shdr;
  VorbisWriter vorbis;
  for (const SfSample& s : bank.samples) {
    std::uint32_t start, end, loopStart, loopEnd;
    if (bank.vorbis) {
      const Bytes stream = vorbis.encode(s.frames, s.rate);
      start = static_cast<std::uint32_t>(smpl.size());
      smpl.insert(smpl.end(), stream.begin(), stream.end());
      end = static_cast<std::uint32_t>(smpl.size());
      loopStart = static_cast<std::uint32_t>(std::max<std::int64_t>(s.loopStart, 0));
      loopEnd = static_cast<std::uint32_t>(std::max<std::int64_t>(s.loopEnd, 0));
    } else {
      start = static_cast<std::uint32_t>(smpl.size() / 2);
      for (float x : s.frames) {
        const long v = std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
        put16(smpl, static_cast<unsigned>(v) & 0xFFFF);
      }
      end = static_cast<std::uint32_t>(smpl.size() / 2);
      for (int i = 0; i < 46; ++i) put16(smpl, 0);  // the format's silence after each sample
      loopStart = start + static_cast<std::uint32_t>(std::max<std::int64_t>(s.loopStart, 0));
      loopEnd = start + static_cast<std::uint32_t>(std::max<std::int64_t>(s.loopEnd, 0));
    }
    putName(shdr, s.name);
    put32(shdr, start);
    put32(shdr, end);
    put32(shdr, loopStart);
    put32(shdr, loopEnd);
    put32(shdr, static_cast<std::uint32_t>(s.rate));
    shdr.push_back(static_cast<std::uint8_t>(s.root));
    shdr.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(s.correction)));
    put16(shdr, 0);
    put16(shdr, static_cast<unsigned>(s.type | (bank.vorbis ? 0x10 : 0)));
  }
  putName(shdr, "EOS");
  shdr.insert(shdr.end(), 26, 0);

  Bytes inst;
  ZoneRecords instrumentZones;
  for (const SfInstrument& i : bank.instruments) {
    putName(inst, i.name);
    put16(inst, instrumentZones.bagCount);
    for (const SfZone& z : i.zones) instrumentZones.add(z);
  }
  putName(inst, "EOI");
  put16(inst, instrumentZones.bagCount);
  instrumentZones.finish();

  Bytes phdr;
  ZoneRecords presetZones;
  for (const SfPreset& p : bank.presets) {
    putName(phdr, p.name);
    put16(phdr, static_cast<unsigned>(p.program));
    put16(phdr, static_cast<unsigned>(p.bank));
    put16(phdr, presetZones.bagCount);
    phdr.insert(phdr.end(), 12, 0);
    for (const SfZone& z : p.zones) presetZones.add(z);
  }
  putName(phdr, "EOP");
  put16(phdr, 0);
  put16(phdr, 0);
  put16(phdr, presetZones.bagCount);
  phdr.insert(phdr.end(), 12, 0);
  presetZones.finish();

  Bytes version;
  put16(version, bank.vorbis ? 3 : 2);
  put16(version, bank.vorbis ? 1 : 4);
  const std::string name = "test bank";
  const Bytes info = list("INFO", {chunk("ifil", version), chunk("isng", Bytes{'E', 'M', 'U', 0}),
                                   chunk("INAM", Bytes(name.begin(), name.end() + 1))});
  const Bytes sdta = list("sdta", {chunk("smpl", smpl)});
  const Bytes pdta =
      list("pdta", {chunk("phdr", phdr), chunk("pbag", presetZones.bags),
                    chunk("pmod", presetZones.modulators), chunk("pgen", presetZones.generators),
                    chunk("inst", inst), chunk("ibag", instrumentZones.bags),
                    chunk("imod", instrumentZones.modulators),
                    chunk("igen", instrumentZones.generators), chunk("shdr", shdr)});
  Bytes body{'s', 'f', 'b', 'k'};
  for (const Bytes* part : {&info, &sdta, &pdta})
    body.insert(body.end(), part->begin(), part->end());
  return chunk("RIFF", body);
}

void writeBankFile(const std::filesystem::path& file, const SfBank& bank) {
  const Bytes bytes = writeBank(bank);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

SfBank oneSampleBank(const SfSample& sample, std::vector<SfGenerator> generators, int program,
                     int bank) {
  SfBank b;
  b.samples.push_back(sample);
  generators.push_back({53, 0});
  b.instruments.push_back({"instrument", {{generators, {}}}});
  b.presets.push_back({"preset", program, bank, {{{{41, 0}}, {}}}});
  return b;
}

}  // namespace quorel::testing
