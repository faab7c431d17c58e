#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorel::audio::sfz {

// Silent frames before and after the audio, so that the interpolator may read
// its whole window at the first and the last frame without a bounds check.
inline constexpr std::int64_t kPadFrames = 16;

// A decoded sample file, held compactly: 8- and 16-bit files stay 16-bit,
// anything deeper is kept as float. One or two interleaved channels (a file
// with more keeps its first two). The frames live in memory owned elsewhere
// (the program's sample arena).
struct Sample {
  std::int16_t* pcm16 = nullptr;  // padded storage, one of the two is set
  float* pcmFloat = nullptr;
  int channels = 1;
  std::int64_t frames = 0;
  double sampleRate = 44100.0;
  int rootKey = -1;                           // from the file's instrument chunk
  std::int64_t loopStart = -1, loopEnd = -1;  // inclusive; -1 when the file has none

  // Frame 0 of the audio (past the leading padding).
  const std::int16_t* data16() const { return pcm16 ? pcm16 + kPadFrames * channels : nullptr; }
  const float* dataFloat() const { return pcmFloat ? pcmFloat + kPadFrames * channels : nullptr; }

  // Bytes of padded storage the decoded frames need.
  std::size_t bytes() const {
    return static_cast<std::size_t>(frames + 2 * kPadFrames) * static_cast<std::size_t>(channels) *
           (sixteenBit ? sizeof(std::int16_t) : sizeof(float));
  }
  bool sixteenBit = true;
};

// `buffer` is scratch memory for reading the file, reused from call to call.

// Reads the header of a WAV, FLAC, Ogg Vorbis (or any file libsndfile reads):
// layout, rate, root key and loop. False with the reason in `error` when the
// file cannot be read.
bool probeSample(const std::filesystem::path& file, Sample& sample, std::string& error,
                 std::vector<char>& buffer);

// Decodes the file probed into `sample` into `storage` (sample.bytes() long).
bool decodeSample(const std::filesystem::path& file, Sample& sample, void* storage,
                  std::string& error, std::vector<char>& buffer);

}  // namespace quorel::audio::sfz
