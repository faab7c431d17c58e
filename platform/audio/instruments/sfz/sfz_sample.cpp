/*
 * Loads audio samples through libsndfile in two passes: a probe that reads the layout, root key
 * and loop, then a decode that writes the frames into storage the caller passes in. Both passes
 * feed the decoder from a MemoryFile, whose byte buffer also comes from the caller, so one buffer
 * can serve many files. The probe must run first, because the decode takes the channel count,
 * frame count and sample width from the Sample it filled. Either pass returns false with a message
 * in `error` when it fails.
 */
#include "platform/audio/instruments/sfz/sfz_sample.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace quorel::audio::sfz {
namespace {

struct FileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using File = std::unique_ptr<SNDFILE, FileCloser>;

// Picks the storage width: listed formats decode to 16 bits or fewer and are kept as int16, half
// the size of float. Anything unlisted, such as 24-bit PCM, becomes float. The mask drops the
// container and byte-order bits.
bool keepsSixteenBits(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DPCM_16:
      return true;
    default:
      return false;
  }
}

// A file served to libsndfile from memory: the first `prefix` bytes (all of
// it when decoding) come in one read, the rest by pread where the decoder
// asks. libsndfile's own file access makes many small reads and seeks, which
// dominate the load time of a large instrument.
class MemoryFile {
 public:
  MemoryFile(const std::filesystem::path& path, std::vector<char>& buffer, bool whole)
      : buffer_(buffer) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    struct stat st {};
    // Only regular files pass, since the size from fstat and reads at an offset are relied on
    // below.
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    size_ = st.st_size;
    const std::int64_t want = whole ? size_ : std::min<std::int64_t>(size_, 64 * 1024);
    // The buffer only grows, so it may hold an earlier file's bytes past the current ones;
    // `cached_`, not the buffer's size, marks what is valid.
    if (buffer_.size() < static_cast<std::size_t>(want))
      buffer_.resize(static_cast<std::size_t>(want));
    while (cached_ < want) {
      ssize_t got =
          pread(fd_, buffer_.data() + cached_, static_cast<std::size_t>(want - cached_), cached_);
      // An error or early end leaves `cached_` short, and read() then fetches the rest from the
      // descriptor.
      if (got <= 0) break;
      cached_ += got;
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  bool ok() const { return fd_ >= 0; }

  static SF_VIRTUAL_IO io() {
    SF_VIRTUAL_IO v{};
    v.get_filelen = [](void* self) -> sf_count_t { return static_cast<MemoryFile*>(self)->size_; };
    v.seek = [](sf_count_t offset, int whence, void* self) -> sf_count_t {
      auto* f = static_cast<MemoryFile*>(self);
      std::int64_t base = whence == SEEK_CUR ? f->pos_ : whence == SEEK_END ? f->size_ : 0;
      // Clamping keeps `pos_` within 0..`size_`, so the remaining length in read() can't go
      // negative.
      f->pos_ = std::clamp<std::int64_t>(base + offset, 0, f->size_);
      return f->pos_;
    };
    v.read = [](void* out, sf_count_t count, void* self) -> sf_count_t {
      return static_cast<MemoryFile*>(self)->read(static_cast<char*>(out), count);
    };
    v.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    v.tell = [](void* self) -> sf_count_t { return static_cast<MemoryFile*>(self)->pos_; };
    return v;
  }

 private:
  // Copies what the cached prefix holds, then reads the rest from disk. With 65536 bytes cached, a
  // read of 1000 at position 65000 takes 536 from memory and 464 by pread at offset 65536.
  sf_count_t read(char* out, sf_count_t count) {
    count = std::clamp<sf_count_t>(count, 0, size_ - pos_);
    sf_count_t done = 0;
    if (pos_ < cached_) {
      done = std::min<sf_count_t>(count, cached_ - pos_);
      std::memcpy(out, buffer_.data() + pos_, static_cast<std::size_t>(done));
    }
    while (done < count) {
      ssize_t got = pread(fd_, out + done, static_cast<std::size_t>(count - done), pos_ + done);
      if (got <= 0) break;
      done += got;
    }
    pos_ += done;
    return done;
  }

  std::vector<char>& buffer_;
  int fd_ = -1;
  std::int64_t size_ = 0, cached_ = 0, pos_ = 0;
};

// libsndfile keeps the address of `memory` for its callbacks, so the MemoryFile must outlive the
// returned File. Callers declare it first, as locals are destroyed in reverse order.
File open(MemoryFile& memory, const std::filesystem::path& path, SF_INFO& info,
          std::string& error) {
  info = SF_INFO{};
  if (!memory.ok()) {
    error = path.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  SF_VIRTUAL_IO io = MemoryFile::io();
  File file(sf_open_virtual(&io, SFM_READ, &info, &memory));
  // With no handle to ask, a null argument fetches the error of the failed open.
  if (!file) error = path.string() + ": " + sf_strerror(nullptr);
  return file;
}

// Reads every frame into `out`, keeping the first two channels of a wider
// file; a file shorter than its header says is filled with silence.
template <typename T, typename Read>
bool readFrames(SNDFILE* file, const SF_INFO& info, int channels, T* out, Read read) {
  const sf_count_t total = info.frames;
  if (info.channels == channels) {
    sf_count_t got = read(file, out, total);
    if (got < 0) got = 0;
    // `got` counts frames and `out` is indexed by item: 90 of 100 stereo frames read clears items
    // 180 to 199.
    std::fill(out + got * channels, out + total * channels, T{});
    // No frames at all is a failure, unless the header itself promises none.
    return got > 0 || total == 0;
  }
  constexpr sf_count_t kChunk = 4096;
  std::vector<T> buffer(static_cast<std::size_t>(kChunk * info.channels));
  sf_count_t done = 0;
  while (done < total) {
    sf_count_t got = read(file, buffer.data(), std::min(kChunk, total - done));
    if (got <= 0) break;
    for (sf_count_t f = 0; f < got; ++f) {
      for (int c = 0; c < channels; ++c)
        out[(done + f) * channels + c] = buffer[f * info.channels + c];
    }
    done += got;
  }
  std::fill(out + done * channels, out + total * channels, T{});
  return done > 0 || total == 0;
}

}  // namespace

bool probeSample(const std::filesystem::path& path, Sample& sample, std::string& error,
                 std::vector<char>& buffer) {
  SF_INFO info;
  MemoryFile memory(path, buffer, false);
  File file = open(memory, path, info, error);
  if (!file) return false;
  // 2^31 frames keeps positions within the voices' 32.32 fixed point.
  if (info.channels < 1 || info.frames < 0 || info.samplerate <= 0 ||
      info.frames > (std::int64_t{1} << 31) - 2 * kPadFrames) {
    error = path.string() + ": unsupported audio layout";
    return false;
  }
  // Reset only once the checks have passed, so a rejected file leaves the caller's Sample as it
  // was.
  sample = Sample{};
  sample.channels = std::min(info.channels, 2);
  sample.frames = info.frames;
  sample.sampleRate = info.samplerate;
  sample.sixteenBit = keepsSixteenBits(info.format);

  SF_INSTRUMENT instrument{};
  if (sf_command(file.get(), SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE) {
    int root = instrument.basenote;
    if (root >= 0 && root <= 127) sample.rootKey = root;
    if (instrument.loop_count > 0 && instrument.loops[0].mode != SF_LOOP_NONE) {
      // libsndfile reports the end one past the last looped frame.
      std::int64_t start = instrument.loops[0].start;
      std::int64_t end = static_cast<std::int64_t>(instrument.loops[0].end) - 1;
      // The loop end is inclusive here: a reported end of 1000 becomes 999 and needs at least 1000
      // frames. A loop that doesn't fit is dropped and the sample still loads.
      if (start >= 0 && end > start && end < sample.frames) {
        sample.loopStart = start;
        sample.loopEnd = end;
      }
    }
  }
  return true;
}

// `storage` must hold sample.bytes() bytes, aligned for the sample type, and stay alive while the
// Sample's pointer is used.
bool decodeSample(const std::filesystem::path& path, Sample& sample, void* storage,
                  std::string& error, std::vector<char>& buffer) {
  SF_INFO info;
  MemoryFile memory(path, buffer, true);
  File file = open(memory, path, info, error);
  if (!file) return false;
  // Frames are written by the count in the newly opened header, while the storage size follows the
  // probed one, so a mismatch could write out of bounds.
  if (info.frames != sample.frames || std::min(info.channels, 2) != sample.channels) {
    error = path.string() + ": the file changed while loading";
    return false;
  }
  const std::size_t pad = static_cast<std::size_t>(kPadFrames * sample.channels);
  // Length of the whole block in items, not frames or bytes; the last `pad` of them are the
  // silence after the audio.
  const std::size_t padded = sample.bytes() / (sample.sixteenBit ? 2 : 4);
  bool ok;
  if (sample.sixteenBit) {
    auto* p = static_cast<std::int16_t*>(storage);
    std::fill(p, p + pad, 0);
    std::fill(p + padded - pad, p + padded, 0);
    ok = readFrames(
        file.get(), info, sample.channels, p + pad,
        [](SNDFILE* f, std::int16_t* d, sf_count_t n) { return sf_readf_short(f, d, n); });
    // Points at the start of the block, so the first real frame lies `pad` items further on.
    sample.pcm16 = p;
  } else {
    auto* p = static_cast<float*>(storage);
    std::fill(p, p + pad, 0.0f);
    std::fill(p + padded - pad, p + padded, 0.0f);
    // Has integer sources scaled to -1..1 when read as float.
    sf_command(file.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    ok = readFrames(file.get(), info, sample.channels, p + pad,
                    [](SNDFILE* f, float* d, sf_count_t n) { return sf_readf_float(f, d, n); });
    sample.pcmFloat = p;
  }
  if (!ok) {
    error = path.string() + ": cannot decode the audio";
    return false;
  }
  return true;
}

}  // namespace quorel::audio::sfz
