#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace quorel::audio::sfz {

// Silent frames before and after the audio, so that the interpolator may read
// its whole window at the first and the last frame without a bounds check.
inline constexpr std::int64_t kPadFrames = 16;

// A decoded sample file, held compactly: 8- and 16-bit files stay 16-bit,
// anything deeper is kept as float. One or two interleaved channels (a file
// with more keeps its first two).
struct Sample {
  std::unique_ptr<std::int16_t[]> pcm16;
  std::unique_ptr<float[]> pcmFloat;
  int channels = 1;
  std::int64_t frames = 0;
  double sampleRate = 44100.0;
  int rootKey = -1;                           // from the file's instrument chunk
  std::int64_t loopStart = -1, loopEnd = -1;  // inclusive; -1 when the file has none

  // Frame 0 of the audio (past the leading padding).
  const std::int16_t* data16() const { return pcm16 ? pcm16.get() + kPadFrames * channels : nullptr; }
  const float* dataFloat() const {
    return pcmFloat ? pcmFloat.get() + kPadFrames * channels : nullptr;
  }
  std::size_t bytes() const {
    return static_cast<std::size_t>(frames + 2 * kPadFrames) * static_cast<std::size_t>(channels) *
           (pcm16 ? sizeof(std::int16_t) : sizeof(float));
  }
};

// Decodes a WAV, FLAC, Ogg Vorbis (or any file libsndfile reads). On failure
// returns null and says why in `error`.
std::unique_ptr<Sample> loadSample(const std::filesystem::path& file, std::string& error);

}  // namespace quorel::audio::sfz
