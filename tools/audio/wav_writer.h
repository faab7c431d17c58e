#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/core/outcome.h"

namespace quorel::audio {

// How a WAV file is laid out, and the sampler information it carries for
// samplers that map files by their own key and loop data.
struct WavLayout {
  int channels = 1;
  int sampleRate = 48000;
  bool floatSamples = false;  // 32-bit float; else 16-bit PCM
  // The sampler chunk, written when rootKey or a loop is set.
  std::optional<int> rootKey;  // 60 when only a loop is set
  int keyLow = 0, keyHigh = 127, velocityLow = 0, velocityHigh = 127;
  std::optional<std::int64_t> loopStart, loopEnd;  // frames, inclusive; forward, endless
};

// Writes interleaved frames through libsndfile: floats in [-1, 1] (converted
// when the layout is 16-bit), or 16-bit samples as they are. Returns why the
// file could not be written.
Outcome writeWavFile(const std::filesystem::path& file, std::span<const float> interleaved,
                     const WavLayout& layout);
Outcome writeWavFile(const std::filesystem::path& file, std::span<const std::int16_t> interleaved,
                     const WavLayout& layout);

}  // namespace quorel::audio
