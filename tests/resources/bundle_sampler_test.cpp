// The bundle instruments as the app plays them: loaded by the app's own SFZ
// sampler, rendered offline, measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "bundle_samples.h"
#include "platform/audio/instruments/sfz/sfz_instrument.h"

namespace quorel::testing {
namespace {

using audio::SfzInstrument;

// Plays one note through the instrument and returns the average of both channels. No note-off is
// sent. Whole blocks are rendered, so the result can be longer than asked for: one second takes 94
// blocks of 512, 48128 frames.
std::vector<double> renderNote(SfzInstrument& instrument, int key, int velocity, double seconds) {
  constexpr std::uint32_t kBlock = 512;
  instrument.prepare({48000.0, kBlock});
  instrument.startNote(key, velocity, 0, audio::kNextBlock);
  std::vector<float> left(kBlock), right(kBlock);
  std::vector<double> out;
  while (out.size() < seconds * 48000) {
    // The frames collected so far are the clock: out.size() is where this block starts on the
    // offline timeline.
    instrument.render(left.data(), right.data(), kBlock,
                      audio::BlockTime::offline(out.size(), 48000.0));
    for (std::uint32_t i = 0; i < kBlock; ++i) out.push_back(0.5 * (left[i] + right[i]));
  }
  return out;
}

struct SamplerCase {
  const char* instrument;
  int key;  // between sample roots, so the sampler has to shift the pitch
};

void PrintTo(const SamplerCase& c, std::ostream* out) {
  *out << c.instrument << " key " << c.key;
}

class BundleSampler : public ::testing::TestWithParam<SamplerCase> {};

TEST_P(BundleSampler, LoadsCleanlyAndPlaysTheKeysPitch) {
  const auto& c = GetParam();
  const auto file = samplesDir() / (std::string(c.instrument) + ".sfz");
  // Declared before the instrument, whose log callback refers to it, so that it is destroyed after
  // the instrument.
  std::vector<std::string> log;
  SfzInstrument instrument([&log](std::string_view line) { log.emplace_back(line); });
  const auto result = instrument.loadInstrument(file);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(instrument.regionCount(), readSfz(file).regions.size());
  // A load that succeeds may still have logged something; a single line fails the test.
  for (const auto& line : log) ADD_FAILURE() << "sampler said: " << line;

  const auto note = renderNote(instrument, c.key, 90, 1.0);
  const double expected = midiToHz(c.key);
  const std::size_t start = 48000 / 10;
  // Low keys get 30 periods: key 33 at 55 Hz takes 26181 frames, which with the 4800 skipped fits
  // in the 48128 rendered.
  const auto length = static_cast<std::size_t>(std::max(0.5, 30.0 / expected) * 48000);
  ASSERT_GT(note.size(), start + length);
  const double semitone = std::pow(2.0, 1.0 / 12.0);
  const auto peak =
      strongestBetween(note, start, length, expected / semitone, expected * semitone, 48000);
  EXPECT_NEAR(cents(peak.hz, expected), 0.0, 3.0) << "measured " << peak.hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Sounds, BundleSampler,
                         ::testing::Values(SamplerCase{"piano", 70}, SamplerCase{"piano", 35},
                                           SamplerCase{"guitar-acoustic", 45},
                                           SamplerCase{"e-bass", 33}),
                         [](const auto& test) {
                           // The key keeps the two piano cases apart: piano_70 and piano_35.
                           std::string name = std::string(test.param.instrument) + "_" +
                                              std::to_string(test.param.key);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace quorel::testing
