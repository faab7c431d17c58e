/*
 * Decodes a whole sound file into memory through libsndfile and splits it into a left and a right
 * buffer. Each failure returns early with a message led by the path, and the AudioFile is filled
 * in only after the full frame count has been read.
 */
#include "platform/audio/instruments/audio_file.h"

#include <sndfile.h>

namespace quorel::audio {

namespace {
struct SndFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
}  // namespace

std::variant<AudioFile, std::string> AudioFile::openForReading(const std::filesystem::path& path) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndFileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) return path.string() + ": " + sf_strerror(nullptr);
  if (info.channels < 1 || info.samplerate <= 0) return path.string() + ": no audio in the file";

  const auto frames = static_cast<std::size_t>(info.frames);
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<float> interleaved(frames * channels);
  const sf_count_t read = sf_readf_float(file.get(), interleaved.data(), info.frames);
  if (read < 0 || static_cast<std::size_t>(read) != frames) {
    return path.string() + ": the file ends early (" + sf_strerror(file.get()) + ")";
  }

  auto samples = std::make_shared<Samples>();
  samples->left.resize(frames);
  samples->right.resize(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    samples->left[f] = interleaved[f * channels];
    // In stereo, frame 3 takes items 6 and 7; in mono both sides take item 3. Channels past the
    // second are dropped.
    samples->right[f] = interleaved[f * channels + (channels > 1 ? 1 : 0)];
  }

  AudioFile result;
  result.path_ = path;
  result.sample_rate_ = info.samplerate;
  result.channels_ = info.channels;
  SF_INSTRUMENT instrument{};
  if (sf_command(file.get(), SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE) {
    // Read as unsigned: where char is signed, a byte of 200 would become -56 and pass the check
    // below.
    const int basenote = static_cast<unsigned char>(instrument.basenote);
    if (basenote <= 127) result.root_key_ = basenote;
  }
  result.samples_ = std::move(samples);
  return result;
}

}  // namespace quorel::audio
