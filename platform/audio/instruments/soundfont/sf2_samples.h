#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/instruments/sfz/sfz_program.h"
#include "platform/audio/instruments/soundfont/sf2_file.h"

namespace quorel::audio::soundfont {

// The samples of a bank that are in memory, held as the SFZ sampler holds
// its own: 16-bit, padded, in one arena. A sample that is not loaded has no
// frames.
struct LoadedSamples {
  std::unique_ptr<sfz::SampleArena> arena;
  std::vector<sfz::Sample> samples;  // by the bank's sample index
  std::vector<sfz::Sample> pairs;    // stereo pairs, in the order asked for
  std::size_t bytes = 0;
  bool has(std::uint32_t index) const {
    return index < samples.size() && samples[index].pcm16 != nullptr;
  }
  bool hasPair(std::size_t pair) const { return pair < pairs.size() && pairs[pair].pcm16; }
};

// Why a sample cannot be played, before any of its bytes are read (its data
// lies outside the sample chunk, it lives in a ROM, it has no rate); empty
// when it can.
std::string sampleProblem(const Bank& bank, std::uint32_t index);

// The most frames an SF3 sample may decode to per byte of its compressed
// stream: far above what Vorbis reaches even on silence, so that a stream
// whose header claims hours cannot make the loader allocate them.
inline constexpr std::int64_t kMaxFramesPerCompressedByte = 256;

// Reads (SF2) or decodes (SF3, Ogg Vorbis through libsndfile) the listed
// samples, a few at once, into one arena: the `mono` ones as they are, each
// of the `stereo` pairs (left, right) as one two-channel sample, as long as
// its shorter side. A sample that cannot be read or decoded is left out with
// a line in `warnings`; the rest load.
LoadedSamples loadSamples(const BankSource& source, const Bank& bank,
                          std::span<const std::uint32_t> mono,
                          std::span<const std::pair<std::uint32_t, std::uint32_t>> stereo,
                          std::vector<std::string>& warnings);

}  // namespace quorel::audio::soundfont
