/*
 * Checks the bundle's sample files as data, with the app's own sampler left out: key and velocity
 * coverage of the SFZ maps, level, brightness and pitch of the samples, and the two click files.
 * The instrument tests parse the .sfz with readSfz, choose regions through plays(), and open the
 * named sample relative to the .sfz's folder with readWav. The tests share only constant tables
 * and the files on disk, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <set>

#include "bundle_samples.h"

namespace quorel::testing {
namespace {

// Both keys are inclusive MIDI notes. The name is the .sfz file's name without its extension.
struct InstrumentRange {
  const char* name;
  int lowKey;
  int highKey;
};

// The sounds the page asks for, over the range each instrument plays.
const InstrumentRange kInstruments[] = {
    {"piano", 21, 108},           // A0 to C8
    {"guitar-acoustic", 40, 88},  // E2 to E6
    {"e-bass", 28, 67},           // E1 to G4
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace;
// otherwise a failure shows the parameter as raw bytes.
void PrintTo(const InstrumentRange& range, std::ostream* out) {
  *out << range.name << " " << range.lowKey << "-" << range.highKey;
}

class BundleInstrument : public ::testing::TestWithParam<InstrumentRange> {
 protected:
  std::filesystem::path sfzPath() const {
    return samplesDir() / (std::string(GetParam().name) + ".sfz");
  }
};

TEST_P(BundleInstrument, MapsEveryKeyAndVelocityToExactlyOneNearbySample) {
  const auto sfz = readSfz(sfzPath());
  ASSERT_FALSE(sfz.regions.empty()) << sfzPath();
  // Not fatal, so one run lists all the parser's complaints.
  for (const auto& problem : sfz.problems) ADD_FAILURE() << sfzPath() << ": " << problem;

  const auto& range = GetParam();
  // Keys outside the range are walked too, to catch a region that spills over. Velocity starts at
  // 1 because a MIDI note-on with velocity 0 means note-off.
  for (int key = 0; key <= 127; ++key) {
    const bool playable = key >= range.lowKey && key <= range.highKey;
    for (int velocity = 1; velocity <= 127; ++velocity) {
      std::vector<const SfzRegion*> hits;
      for (const auto& region : sfz.regions) {
        if (region.plays(key, velocity)) hits.push_back(&region);
      }
      if (!playable) {
        EXPECT_TRUE(hits.empty()) << "key " << key << " lies outside the instrument";
        continue;
      }
      // A gap gives 0 hits and an overlap 2. Stopping here also keeps hits[0] below from reading
      // an empty vector.
      ASSERT_EQ(hits.size(), 1u) << "key " << key << ", velocity " << velocity;
      // Samples every few semitones: no note is shifted far from its sample.
      EXPECT_LE(std::abs(hits[0]->keyCenter() - key), 2) << "key " << key;
    }
  }
  // Layers are counted by their distinct lower velocity bounds: regions starting at 1 and 64 make
  // two. A region without lovel counts as starting at 1.
  std::set<int> layers;
  for (const auto& region : sfz.regions) layers.insert(region.lowVelocity());
  EXPECT_GE(layers.size(), 2u) << "velocity layers";
}

TEST_P(BundleInstrument, EverySampleIsAudible48kHzAudioThatStartsAndEndsInSilence) {
  const auto sfz = readSfz(sfzPath());
  ASSERT_FALSE(sfz.regions.empty()) << sfzPath();
  std::set<std::string> checked;
  for (const auto& region : sfz.regions) {
    const auto sample = region.sample();
    // Regions may share a file; insert() reports false for a name already seen.
    if (!checked.insert(sample).second) continue;
    const auto file = sfzPath().parent_path() / sample;
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    const auto wav = readWav(file);
    EXPECT_EQ(wav.sampleRate, 48000);
    EXPECT_TRUE(wav.channels == 1 || wav.channels == 2);
    // More than half a second, 24000 frames. Fatal, because front() and back() below need a sample
    // to read.
    ASSERT_GT(wav.mono.size(), 48000u / 2);
    double peak = 0.0;
    for (double x : wav.mono) peak = std::max(peak, std::abs(x));
    EXPECT_GT(peak, 0.1);
    // No click where the sampler starts the file or where it runs out.
    EXPECT_LT(std::abs(wav.mono.front()), 0.01);
    EXPECT_LT(std::abs(wav.mono.back()), 0.001);
  }
}

// A softer blow sounds darker: the first differences, which weigh each
// partial by its frequency, carry less of the energy.
double brightness(const std::vector<double>& x) {
  const std::size_t n = std::min<std::size_t>(x.size(), 48000 / 2);
  double energy = 0.0, slope = 0.0;
  for (std::size_t i = 1; i < n; ++i) {
    energy += x[i] * x[i];
    slope += (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
  }
  // Dividing by the energy cancels loudness: doubling x multiplies both sums by four. For a steady
  // sine the result is about 2 sin(pi f / 48000), so 1000 Hz gives 0.131 and 2000 Hz 0.261.
  // Silence would give 0/0, a NaN, so x has to hold sound.
  return std::sqrt(slope / energy);
}

TEST_P(BundleInstrument, HarderNotesSoundBrighter) {
  const auto sfz = readSfz(sfzPath());
  ASSERT_FALSE(sfz.regions.empty()) << sfzPath();
  // Soft and hard are compared at one key, as pitch alone would change the brightness. The piano
  // gives (21 + 108) / 2 = 64.
  const int key = (GetParam().lowKey + GetParam().highKey) / 2;
  auto sampleFor = [&](int velocity) {
    for (const auto& region : sfz.regions) {
      if (region.plays(key, velocity)) return readWav(sfzPath().parent_path() / region.sample());
    }
    // An empty Wav stands for no matching region; readWav returns the same for a file it cannot
    // open, and the assertions below catch both.
    return Wav{};
  };
  const auto soft = sampleFor(1), hard = sampleFor(127);
  ASSERT_FALSE(soft.mono.empty());
  ASSERT_FALSE(hard.mono.empty());
  EXPECT_GT(brightness(hard.mono), 1.2 * brightness(soft.mono)) << "key " << key;
}

INSTANTIATE_TEST_SUITE_P(Sounds, BundleInstrument, ::testing::ValuesIn(kInstruments),
                         [](const auto& test) {
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // guitar-acoustic becomes guitar_acoustic.
                           std::string name = test.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

struct PitchCase {
  const char* instrument;
  int key;
  int velocity;
};

void PrintTo(const PitchCase& c, std::ostream* out) {
  *out << c.instrument << " key " << c.key << " velocity " << c.velocity;
}

class SamplePitch : public ::testing::TestWithParam<PitchCase> {};

// The sample that plays a key at its own pitch has its fundamental there,
// within a few cents, and nothing an octave below it.
TEST_P(SamplePitch, FundamentalIsTheKeysFrequency) {
  const auto& c = GetParam();
  const auto sfzPath = samplesDir() / (std::string(c.instrument) + ".sfz");
  const auto sfz = readSfz(sfzPath);
  const SfzRegion* region = nullptr;
  for (const auto& r : sfz.regions) {
    if (r.plays(c.key, c.velocity)) region = &r;
  }
  ASSERT_NE(region, nullptr) << c.instrument << " key " << c.key;
  // At its root key a sample plays unshifted, so only there can the file's own pitch be compared
  // with the key's frequency.
  ASSERT_EQ(region->keyCenter(), c.key) << "a sample is rooted at this key";
  const auto wav = readWav(sfzPath.parent_path() / region->sample());
  ASSERT_EQ(wav.sampleRate, 48000);

  const double expected = midiToHz(c.key);
  // Skips the attack, the first 100 ms. The stretch then spans 40 periods or half a second,
  // whichever is longer: key 21 at 27.5 Hz takes 69818 frames, key 69 the minimum of 24000.
  const std::size_t start = 48000 / 10;
  const auto length = static_cast<std::size_t>(std::max(0.5, 40.0 / expected) * 48000);
  ASSERT_GT(wav.mono.size(), start + length);
  const double semitone = std::pow(2.0, 1.0 / 12.0);
  const auto peak =
      strongestBetween(wav.mono, start, length, expected / semitone, expected * semitone, 48000);
  EXPECT_NEAR(cents(peak.hz, expected), 0.0, 3.0) << "measured " << peak.hz << " Hz";
  // Same stretch and window as the peak, so the two magnitudes compare directly. For key 69 the
  // band is 207.7 to 233.1 Hz.
  const auto below = strongestBetween(wav.mono, start, length, expected / 2 / semitone,
                                      expected / 2 * semitone, 48000);
  EXPECT_LT(below.magnitude, 0.1 * peak.magnitude) << "energy an octave below";
}

INSTANTIATE_TEST_SUITE_P(Notes, SamplePitch,
                         ::testing::Values(PitchCase{"piano", 69, 80}, PitchCase{"piano", 69, 20},
                                           PitchCase{"piano", 69, 127}, PitchCase{"piano", 21, 80},
                                           PitchCase{"piano", 60, 80}, PitchCase{"piano", 108, 80},
                                           PitchCase{"guitar-acoustic", 40, 90},
                                           PitchCase{"guitar-acoustic", 64, 90},
                                           PitchCase{"guitar-acoustic", 88, 90},
                                           PitchCase{"e-bass", 28, 90}, PitchCase{"e-bass", 52, 90},
                                           PitchCase{"e-bass", 67, 40}),
                         [](const auto& test) {
                           // The velocity is part of the name because piano key 69 appears three
                           // times and names must be unique: piano_69_v80.
                           std::string name = std::string(test.param.instrument) + "_" +
                                              std::to_string(test.param.key) + "_v" +
                                              std::to_string(test.param.velocity);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The click track plays note 60 on the first beat of a bar and 48 on the
// others; the sampler finds each file by the unity note stored in it.
TEST(ClickSamples, AnswerTheirNotesAreShortAndTheAccentStandsOut) {
  const auto accent = readWav(samplesDir() / "click-track" / "C4.wav");
  const auto plain = readWav(samplesDir() / "click-track" / "C3.wav");
  // rootKey stays -1 without the chunk, so this gives the reason before the note check could fail.
  ASSERT_TRUE(accent.hasInstrument) << "C4.wav has no sampler chunk";
  ASSERT_TRUE(plain.hasInstrument) << "C3.wav has no sampler chunk";
  EXPECT_EQ(accent.rootKey, 60);
  EXPECT_EQ(plain.rootKey, 48);
  for (const auto* click : {&accent, &plain}) {
    EXPECT_EQ(click->sampleRate, 48000);
    EXPECT_GT(click->mono.size(), 0u);
    EXPECT_LT(click->mono.size(), 48000u / 10) << "a click is over in under 100 ms";
  }
  auto peak = [](const Wav& w) {
    double p = 0.0;
    for (double x : w.mono) p = std::max(p, std::abs(x));
    return p;
  };
  // A factor of 1.4 in amplitude is about 3 dB.
  EXPECT_GT(peak(accent), 1.4 * peak(plain));
  EXPECT_GT(brightness(accent.mono), brightness(plain.mono));
}

}  // namespace
}  // namespace quorel::testing
