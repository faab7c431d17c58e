/*
 * Turns the listed samples of a bank into padded 16-bit PCM in one arena, in two parallel passes
 * with a plain loop between them. The first pass finds each load's length through probe, the loop
 * gives every readable load its offset, and the second pass has fill write the frames there. The
 * order is fixed, as the arena is allocated once, from the sum of the lengths. A failure stays in
 * the load's own problem text, which keeps that load out of the later steps and becomes a warning
 * at the end.
 */
#include "platform/audio/instruments/soundfont/sf2_samples.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/audio/audio_config.h"

namespace quorel::audio::soundfont {
namespace {

using sfz::kPadFrames;

// 2^31 frames keeps positions within the voices' 32.32 fixed point.
constexpr std::int64_t kMaxFrames = (std::int64_t{1} << 31) - 2 * kPadFrames;

// An Ogg Vorbis stream of the sample chunk, served to libsndfile from memory.
class MemoryStream {
 public:
  // Only views the bytes, so the scratch buffer behind them must not be resized or refilled while
  // the stream is in use.
  explicit MemoryStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  static SF_VIRTUAL_IO io() {
    SF_VIRTUAL_IO v{};
    v.get_filelen = [](void* self) -> sf_count_t {
      return static_cast<sf_count_t>(static_cast<MemoryStream*>(self)->bytes_.size());
    };
    v.seek = [](sf_count_t offset, int whence, void* self) -> sf_count_t {
      auto* s = static_cast<MemoryStream*>(self);
      const auto size = static_cast<sf_count_t>(s->bytes_.size());
      const sf_count_t base = whence == SEEK_CUR ? s->pos_ : whence == SEEK_END ? size : 0;
      // Held between 0 and the size, which keeps the count in read from going negative: in a
      // 100-byte stream a seek to 150 lands on 100, and the next read returns 0.
      s->pos_ = std::clamp<sf_count_t>(base + offset, 0, size);
      return s->pos_;
    };
    v.read = [](void* out, sf_count_t count, void* self) -> sf_count_t {
      auto* s = static_cast<MemoryStream*>(self);
      const auto size = static_cast<sf_count_t>(s->bytes_.size());
      count = std::clamp<sf_count_t>(count, 0, size - s->pos_);
      std::memcpy(out, s->bytes_.data() + s->pos_, static_cast<std::size_t>(count));
      s->pos_ += count;
      return count;
    };
    v.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    v.tell = [](void* self) -> sf_count_t { return static_cast<MemoryStream*>(self)->pos_; };
    return v;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  sf_count_t pos_ = 0;
};

struct FileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using SoundFile = std::unique_ptr<SNDFILE, FileCloser>;

// What one loader thread keeps between samples.
struct Scratch {
  // Kept apart from `frames`, since decodeStream resizes that buffer while the stream still reads
  // from this one.
  std::vector<std::uint8_t> bytes;
  std::vector<std::int16_t> frames;
};

template <typename Work>
void forEachParallel(std::size_t count, Work work) {
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    Scratch scratch;
    // The shared counter hands each index to exactly one thread, so `work` can write to its own
    // load without a lock.
    for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i, scratch);
  };
  // hardware_concurrency may return 0, which the clamp raises to 1. The calling thread is itself a
  // worker: for 3 workers two threads are started. With nothing to do none is started, and run
  // ends at once.
  unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, kSampleLoaderThreads);
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, count));
  std::vector<std::thread> threads;
  for (unsigned w = 1; w < workers; ++w) threads.emplace_back(run);
  run();
  for (auto& t : threads) t.join();
}

std::string label(const Bank& bank, std::uint32_t index) {
  return "sample " + std::to_string(index) + " (\"" + bank.samples[index].name + "\")";
}

// The compressed stream's bytes, read into scratch.
bool readStream(const BankSource& source, const Bank& bank, const SampleHeader& h,
                Scratch& scratch) {
  scratch.bytes.resize(h.end - h.start);
  return source.read(bank.sampleDataOffset + h.start, scratch.bytes.size(), scratch.bytes.data());
}

SoundFile openStream(MemoryStream& stream, SF_INFO& info) {
  info = SF_INFO{};
  SF_VIRTUAL_IO io = MemoryStream::io();
  // The stream is called back on later reads too, so it must outlive the returned file; both
  // callers declare it first, which destroys it last.
  SoundFile file(sf_open_virtual(&io, SFM_READ, &info, &stream));
  // Vorbis decodes to floating point that can pass full scale; with clipping on, such peaks stop
  // at the 16-bit limits instead of wrapping round.
  if (file) sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return file;
}

// Decodes at most `frames` frames of the stream's first channel into every
// `stride`-th value of `out`. Returns the frames decoded.
std::int64_t decodeStream(SNDFILE* file, const SF_INFO& info, std::int64_t frames,
                          std::int16_t* out, int stride, Scratch& scratch) {
  constexpr std::int64_t kChunk = 4096;
  const int channels = std::max(info.channels, 1);
  scratch.frames.resize(static_cast<std::size_t>(kChunk * channels));
  std::int64_t done = 0;
  while (done < frames) {
    // The request shrinks to what is still wanted, so `out` never gets more than `frames` frames:
    // 5000 are asked for as 4096, then 904.
    const sf_count_t got =
        sf_readf_short(file, scratch.frames.data(), std::min(kChunk, frames - done));
    if (got <= 0) break;
    for (sf_count_t f = 0; f < got; ++f) {
      out[(done + f) * stride] = scratch.frames[static_cast<std::size_t>(f * channels)];
    }
    done += got;
  }
  return done;
}

// The frames one channel of a load holds: what the header says (SF2), or
// what the stream says it decodes to, within bounds (SF3). -1 with the
// problem set when it cannot be read.
std::int64_t probe(const BankSource& source, const Bank& bank, std::uint32_t index,
                   Scratch& scratch, std::string& problem) {
  problem = sampleProblem(bank, index);
  if (!problem.empty()) return -1;
  const SampleHeader& h = bank.samples[index];
  if (!h.compressed()) return h.end - h.start;
  if (!readStream(source, bank, h, scratch)) {
    problem = label(bank, index) + " cannot be read";
    return -1;
  }
  MemoryStream stream(scratch.bytes);
  SF_INFO info;
  SoundFile file = openStream(stream, info);
  if (!file || info.channels < 1 || info.frames <= 0) {
    problem = label(bank, index) + " is not an Ogg Vorbis stream libsndfile can decode";
    return -1;
  }
  // The length a stream states is only a claim, so its size in bytes bounds it too: 1000 bytes
  // give at most 256000 frames, whatever the header says.
  return std::min<std::int64_t>(
      {info.frames, kMaxFrames,
       static_cast<std::int64_t>(scratch.bytes.size()) * kMaxFramesPerCompressedByte});
}

// Fills every `stride`-th value of `out` with `frames` frames of one sample;
// false with the problem set when it cannot be read or decoded. `rate` takes
// the rate a compressed stream says its frames are at.
bool fill(const BankSource& source, const Bank& bank, std::uint32_t index, std::int64_t frames,
          std::int16_t* out, int stride, Scratch& scratch, double& rate, std::string& problem) {
  const SampleHeader& h = bank.samples[index];
  if (!h.compressed()) {
    scratch.bytes.resize(static_cast<std::size_t>(frames) * 2);
    // SF2 addresses count 16-bit values, hence the doubling; it is done in 64 bits so that a high
    // address does not wrap.
    if (!source.read(bank.sampleDataOffset + std::uint64_t{h.start} * 2, scratch.bytes.size(),
                     scratch.bytes.data())) {
      problem = label(bank, index) + " cannot be read";
      return false;
    }
    const std::uint8_t* b = scratch.bytes.data();
    for (std::int64_t f = 0; f < frames; ++f) {
      // The low byte comes first, whatever the machine's own order: 0x34, 0xFF becomes 0xFF34,
      // which is -204.
      out[f * stride] = static_cast<std::int16_t>(b[2 * f] | b[2 * f + 1] << 8);
    }
    return true;
  }
  const bool read = readStream(source, bank, h, scratch);
  MemoryStream stream(scratch.bytes);
  SF_INFO info;
  SoundFile file = read ? openStream(stream, info) : nullptr;
  const std::int64_t decoded =
      file ? decodeStream(file.get(), info, frames, out, stride, scratch) : 0;
  if (decoded <= 0) {
    problem = label(bank, index) + " cannot be decoded";
    return false;
  }
  // The stream may end before the length probe took from it. With 900 of 1000 frames decoded, the
  // last 100 are silenced here, as nothing else in the load writes them.
  for (std::int64_t f = decoded; f < frames; ++f) out[f * stride] = 0;
  if (info.samplerate > 0) rate = info.samplerate;
  return true;
}

}  // namespace

std::string sampleProblem(const Bank& bank, std::uint32_t index) {
  if (index >= bank.samples.size()) return "there is no sample " + std::to_string(index);
  const SampleHeader& h = bank.samples[index];
  if (h.type & kSampleRom) return label(bank, index) + " lives in a ROM the bank does not carry";
  if (h.sampleRate < 400 || h.sampleRate > 400000) {
    return label(bank, index) + " has a rate of " + std::to_string(h.sampleRate) + " Hz";
  }
  // A compressed sample's addresses count bytes, a plain one's 16-bit values: an end of 1000 needs
  // 1000 bytes of sample data or 2000.
  const std::uint64_t unit = h.compressed() ? 1 : 2;
  if (h.end <= h.start || h.end * unit > bank.sampleDataBytes) {
    return label(bank, index) + " lies outside the sample data";
  }
  // A compressed sample's decoded length is not known yet; probe caps it instead.
  if (!h.compressed() && h.end - h.start > kMaxFrames) return label(bank, index) + " is too long";
  return {};
}

LoadedSamples loadSamples(const BankSource& source, const Bank& bank,
                          std::span<const std::uint32_t> mono,
                          std::span<const std::pair<std::uint32_t, std::uint32_t>> stereo,
                          std::vector<std::string>& warnings) {
  LoadedSamples out;
  // Both lists get their full size before any thread starts, since the threads assign to elements
  // by index and must not move the storage.
  out.samples.resize(bank.samples.size());
  out.pairs.resize(stereo.size());
  // Each load is one sample, or a pair (left, right) interleaved.
  struct Load {
    std::uint32_t index[2];
    int channels;
    std::int64_t frames = 0;
    std::size_t offset = 0;
    std::string problem;
  };
  std::vector<Load> loads;
  loads.reserve(mono.size() + stereo.size());
  // Mono loads go first; the second pass relies on this when it turns a load's index into a pair's
  // by subtracting mono.size().
  for (std::uint32_t index : mono) loads.push_back({{index, index}, 1, 0, 0, {}});
  for (const auto& [left, right] : stereo) loads.push_back({{left, right}, 2, 0, 0, {}});

  // Every length first, so that one arena holds them all. A pair is as long
  // as its shorter side.
  forEachParallel(loads.size(), [&](std::size_t i, Scratch& scratch) {
    Load& load = loads[i];
    load.frames = kMaxFrames;
    // A pair stops at its first problem. The -1 that probe then returns is not used as a length,
    // because later steps skip a load with a problem.
    for (int c = 0; c < load.channels && load.problem.empty(); ++c) {
      load.frames =
          std::min(load.frames, probe(source, bank, load.index[c], scratch, load.problem));
    }
  });

  constexpr std::size_t kAlign = 64;
  std::size_t total = 0;
  for (Load& load : loads) {
    if (!load.problem.empty()) continue;
    load.offset = total;
    const auto bytes = static_cast<std::size_t>(load.frames + 2 * kPadFrames) *
                       static_cast<std::size_t>(load.channels) * sizeof(std::int16_t);
    // Rounds up so that the next load starts at a multiple of 64 bytes: 130 bytes take (130 + 63)
    // / 64 * 64 = 192.
    total += (bytes + kAlign - 1) / kAlign * kAlign;
  }
  // At least one unit is allocated, even when no sample can be loaded.
  out.arena = std::make_unique<sfz::SampleArena>(std::max<std::size_t>(total, kAlign));
  out.bytes = total;

  forEachParallel(loads.size(), [&](std::size_t i, Scratch& scratch) {
    Load& load = loads[i];
    if (!load.problem.empty()) return;
    const SampleHeader& h = bank.samples[load.index[0]];
    const std::size_t pad = static_cast<std::size_t>(kPadFrames * load.channels);
    const std::size_t values = static_cast<std::size_t>(load.frames * load.channels);
    auto* storage = reinterpret_cast<std::int16_t*>(out.arena->data() + load.offset);
    std::fill(storage, storage + pad, 0);
    std::fill(storage + pad + values, storage + 2 * pad + values, 0);
    sfz::Sample s;
    s.channels = load.channels;
    s.frames = load.frames;
    s.sampleRate = h.sampleRate;
    s.rootKey = h.originalPitch <= 127 ? h.originalPitch : -1;
    s.sixteenBit = true;
    for (int c = 0; c < load.channels; ++c) {
      // Channel c starts c values after the front padding and steps by the channel count, so a
      // pair interleaves: left in values 0, 2, 4, right in 1, 3, 5.
      if (!fill(source, bank, load.index[c], load.frames, storage + pad + c, load.channels, scratch,
                s.sampleRate, load.problem)) {
        return;
      }
    }
    // Points at the front padding, not at the first frame. It is set only once every channel is
    // filled, because has and hasPair take a non-null pointer to mean a loaded sample.
    s.pcm16 = storage;
    if (load.channels == 1) {
      out.samples[load.index[0]] = s;
    } else {
      out.pairs[i - mono.size()] = s;
    }
  });

  // Runs after the threads have joined, so `warnings` needs no lock and its lines follow the order
  // of the request.
  for (const Load& load : loads) {
    if (!load.problem.empty()) warnings.push_back(load.problem + "; its zones are skipped");
  }
  return out;
}

}  // namespace quorel::audio::soundfont
