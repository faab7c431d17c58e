#include "platform/audio/output/offline_driver.h"

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorel::audio {

struct OfflineDriver::WavWriter {
  SNDFILE* file = nullptr;
  std::filesystem::path path;
  bool failed = false;
  ~WavWriter() {
    if (file) sf_close(file);
  }
};

OfflineDriver::OfflineDriver(RenderFormat format) : format_(format), limiter_(format.sampleRate) {
  block_left_.assign(format_.maxFrames, 0.0f);
  block_right_.assign(format_.maxFrames, 0.0f);
  limited_left_.assign(format_.maxFrames, 0.0f);
  limited_right_.assign(format_.maxFrames, 0.0f);
  // A byte past the samples: each is stored as four bytes.
  constexpr std::size_t kPcmBytes = std::size_t{1} << 18;
  pcm_.assign(std::max(kPcmBytes, 2 * 3 * static_cast<std::size_t>(format_.maxFrames)) + 1, 0);
}

OfflineDriver::~OfflineDriver() {
  // Finished as well as it can be: nobody is left to hear how that went.
  static_cast<void>(closeWavFile());
}

Outcome OfflineDriver::start(RenderSource& source, const RenderFormat&) {
  // The offline format is fixed when the driver is made: the file or buffer it
  // fills has one sample rate from start to end.
  source.prepareRender(format_, {.framesAreClockTime = true, .firstFrame = frames_rendered_});
  source_ = &source;
  return Outcome::done();
}

void OfflineDriver::stop() {
  source_ = nullptr;
}

std::uint64_t OfflineDriver::frameAt(double seconds) const {
  if (!(seconds > 0.0)) return 0;
  return static_cast<std::uint64_t>(std::llround(seconds * format_.sampleRate));
}

void OfflineDriver::renderUntil(double seconds) {
  const std::uint64_t target = frameAt(seconds);
  if (target > frames_rendered_) renderFrames(target - frames_rendered_);
}

void OfflineDriver::renderFrames(std::uint64_t frames) {
  while (frames > 0) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, format_.maxFrames));
    if (source_) {
      source_->render(block_left_.data(), block_right_.data(), n);
    } else {
      std::fill_n(block_left_.begin(), n, 0.0f);
      std::fill_n(block_right_.begin(), n, 0.0f);
    }
    if (capture_) {
      left_.insert(left_.end(), block_left_.begin(), block_left_.begin() + n);
      right_.insert(right_.end(), block_right_.begin(), block_right_.begin() + n);
    }
    if (wav_ && wav_->file && !wav_->failed) {
      writeLimited(block_left_.data(), block_right_.data(), n);
    }
    frames_rendered_ += n;
    frames -= n;
  }
}

void OfflineDriver::writeLimited(const float* left, const float* right, std::uint32_t frames) {
  limiter_.process(left, right, limited_left_.data(), limited_right_.data(), frames);
  const auto skipped =
      static_cast<std::uint32_t>(std::min<std::size_t>(limiter_frames_to_skip_, frames));
  limiter_frames_to_skip_ -= skipped;
  const std::uint32_t n = frames - skipped;
  // Converted and packed here, written as the data chunk's bytes: the
  // library's own conversion takes several times as long per sample. The
  // nearest 24-bit step, full scale 2^23 - 1, as the library rounds a float.
  const float* l = limited_left_.data() + skipped;
  const float* r = limited_right_.data() + skipped;
  if (pcmPending_ + 6 * static_cast<std::size_t>(n) + 1 > pcm_.size()) flushPcm();
  unsigned char* at = pcm_.data() + pcmPending_;
  std::uint32_t f = 0;
#if defined(__SSE2__)
  if constexpr (std::endian::native == std::endian::little) {
    // Four frames at a time; each sample is stored as four bytes of which
    // the next sample overwrites the last (the buffer has the byte to spare).
    const __m128 low = _mm_set1_ps(-1.0f), high = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(8388607.0f);
    auto steps = [&](const float* x) {
      // Rounds as lrint does: to nearest, ties to even.
      return _mm_cvtps_epi32(_mm_mul_ps(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(x), low), high), scale));
    };
    for (; f + 4 <= n; f += 4) {
      const __m128i a = steps(l + f), b = steps(r + f);
      alignas(16) std::int32_t v[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(v), _mm_unpacklo_epi32(a, b));
      _mm_store_si128(reinterpret_cast<__m128i*>(v + 4), _mm_unpackhi_epi32(a, b));
      for (const std::int32_t sample : v) {
        std::memcpy(at, &sample, 4);
        at += 3;
      }
    }
  }
#endif
  auto put = [&at](float x) {
    const auto v = static_cast<std::uint32_t>(
        static_cast<std::int32_t>(std::lrint(std::clamp(x, -1.0f, 1.0f) * 8388607.0f)));
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
    at[2] = static_cast<unsigned char>(v >> 16);
    at += 3;
  };
  for (; f < n; ++f) {
    put(l[f]);
    put(r[f]);
  }
  pcmPending_ += 6 * static_cast<std::size_t>(n);
}

void OfflineDriver::flushPcm() {
  const auto bytes = static_cast<sf_count_t>(pcmPending_);
  pcmPending_ = 0;
  if (bytes == 0 || !wav_ || !wav_->file || wav_->failed) return;
  if (sf_write_raw(wav_->file, pcm_.data(), bytes) != bytes) wav_->failed = true;
}

double OfflineDriver::maxWavSeconds() const {
  constexpr double kMaxDataBytes = 4294967295.0 - 4096.0;  // room for the headers
  constexpr double kBytesPerFrame = 2 * 3;
  return std::floor(kMaxDataBytes / kBytesPerFrame) / format_.sampleRate;
}

Outcome OfflineDriver::openWavFile(const std::filesystem::path& path) {
  // A file its caller never closed is finished first; how that went was the
  // caller's to ask.
  static_cast<void>(closeWavFile());
  SF_INFO info{};
  info.samplerate = static_cast<int>(format_.sampleRate);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return Outcome::failed(path.string() + ": " + sf_strerror(nullptr));
  limiter_.reset();
  limiter_frames_to_skip_ = limiter_.latency();
  pcmPending_ = 0;
  wav_ = std::make_unique<WavWriter>();
  wav_->file = file;
  wav_->path = path;
  return Outcome::done();
}

Outcome OfflineDriver::closeWavFile() {
  if (!wav_) return Outcome::done();
  // The last latency() frames are still in the limiter: silence pushes them out.
  std::fill_n(block_left_.begin(), format_.maxFrames, 0.0f);
  std::fill_n(block_right_.begin(), format_.maxFrames, 0.0f);
  for (std::size_t left = limiter_.latency(); left > 0 && wav_->file && !wav_->failed;) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(left, format_.maxFrames));
    writeLimited(block_left_.data(), block_right_.data(), n);
    left -= n;
  }
  flushPcm();
  std::optional<std::string> error;
  if (wav_->failed) error = wav_->path.string() + ": " + sf_strerror(wav_->file);
  if (wav_->file && sf_close(wav_->file) != 0 && !error) {
    error = wav_->path.string() + ": could not be finished";
  }
  wav_->file = nullptr;
  wav_.reset();
  return error ? Outcome::failed(*error) : Outcome::done();
}

}  // namespace quorel::audio
