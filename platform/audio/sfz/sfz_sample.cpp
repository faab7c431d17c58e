/*
 * Decodes an audio file through libsndfile into a Sample with silent padding at both ends.
 * loadSample() checks the layout, picks 16-bit or float storage from the file's encoding, and has
 * readFrames() fill the space between the paddings. Root key and loop come last, from the file's
 * instrument data, and are optional: without them the sample keeps its -1 defaults.
 */
#include "platform/audio/sfz/sfz_sample.h"

#include <sndfile.h>

#include <algorithm>
#include <vector>

namespace quorel::audio::sfz {
namespace {

struct FileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

bool keepsSixteenBits(int format) {
  // The mask strips the container and byte order from the format, leaving the encoding.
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

// Reads every frame into `out` (past its leading padding), keeping the first
// two channels of a wider file.
template <typename T, typename Read>
bool readFrames(SNDFILE* file, const SF_INFO& info, int channels, T* out, Read read) {
  const sf_count_t total = info.frames;
  if (info.channels == channels) {
    sf_count_t got = read(file, out, total);
    // A file that ends early is accepted, with silence for the missing frames. Reading nothing at
    // all counts as failure, unless the file claims no frames.
    if (got < total) std::fill(out + got * channels, out + total * channels, T{});
    return got > 0 || total == 0;
  }
  constexpr sf_count_t kChunk = 4096;
  std::vector<T> buffer(static_cast<std::size_t>(kChunk * info.channels));
  sf_count_t done = 0;
  while (done < total) {
    sf_count_t got = read(file, buffer.data(), std::min(kChunk, total - done));
    if (got <= 0) break;
    for (sf_count_t f = 0; f < got; ++f) {
      // The two strides differ: in a six-channel file frame f starts at buffer[f * 6], and its
      // first two values go to out[(done + f) * 2] and the one after.
      for (int c = 0; c < channels; ++c) out[(done + f) * channels + c] = buffer[f * info.channels + c];
    }
    done += got;
  }
  std::fill(out + done * channels, out + total * channels, T{});
  return done > 0 || total == 0;
}

}  // namespace

std::unique_ptr<Sample> loadSample(const std::filesystem::path& path, std::string& error) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, FileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) {
    // With no open file to ask, a null handle makes libsndfile report why the last open failed.
    error = path.string() + ": " + sf_strerror(nullptr);
    return nullptr;
  }
  // The limit on frames also keeps the buffer size computed below far from overflowing 64 bits.
  if (info.channels < 1 || info.frames < 0 || info.samplerate <= 0 ||
      info.frames > (std::int64_t{1} << 36)) {
    error = path.string() + ": unsupported audio layout";
    return nullptr;
  }
  auto sample = std::make_unique<Sample>();
  sample->channels = std::min(info.channels, 2);
  sample->frames = info.frames;
  sample->sampleRate = info.samplerate;

  // Counted in values, not frames: 1000 stereo frames need (1000 + 32) * 2 = 2064, with a pad of
  // 32 at each end.
  const std::size_t padded =
      static_cast<std::size_t>(info.frames + 2 * kPadFrames) * static_cast<std::size_t>(sample->channels);
  const std::size_t pad = static_cast<std::size_t>(kPadFrames * sample->channels);
  bool ok;
  // Allocated without zeroing: the decoder writes every frame, only the
  // padding needs clearing.
  if (keepsSixteenBits(info.format)) {
    sample->pcm16.reset(new std::int16_t[padded]);
    std::fill(sample->pcm16.get(), sample->pcm16.get() + pad, 0);
    std::fill(sample->pcm16.get() + padded - pad, sample->pcm16.get() + padded, 0);
    ok = readFrames(file.get(), info, sample->channels, sample->pcm16.get() + pad,
                    [](SNDFILE* f, std::int16_t* p, sf_count_t n) { return sf_readf_short(f, p, n); });
  } else {
    sample->pcmFloat.reset(new float[padded]);
    std::fill(sample->pcmFloat.get(), sample->pcmFloat.get() + pad, 0.0f);
    std::fill(sample->pcmFloat.get() + padded - pad, sample->pcmFloat.get() + padded, 0.0f);
    // Integer data deeper than 16 bits is scaled to the range -1 to 1 here, as finish() corrects
    // the gain for 16-bit samples alone.
    sf_command(file.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    ok = readFrames(file.get(), info, sample->channels, sample->pcmFloat.get() + pad,
                    [](SNDFILE* f, float* p, sf_count_t n) { return sf_readf_float(f, p, n); });
  }
  if (!ok) {
    error = path.string() + ": cannot decode the audio";
    return nullptr;
  }

  SF_INSTRUMENT instrument{};
  if (sf_command(file.get(), SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE) {
    int root = instrument.basenote;
    if (root >= 0 && root <= 127) sample->rootKey = root;
    if (instrument.loop_count > 0 && instrument.loops[0].mode != SF_LOOP_NONE) {
      // libsndfile reports the end one past the last looped frame.
      std::int64_t start = instrument.loops[0].start;
      std::int64_t end = static_cast<std::int64_t>(instrument.loops[0].end) - 1;
      // The loop must span at least two frames and lie within the audio, or it is ignored. In a
      // file of 1000 frames a reported end of 1000 becomes 999, the last valid frame.
      if (start >= 0 && end > start && end < sample->frames) {
        sample->loopStart = start;
        sample->loopEnd = end;
      }
    }
  }
  return sample;
}

}  // namespace quorel::audio::sfz
