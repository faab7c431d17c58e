// The SoundFont reader: a bank's structure, the format's inheritance of
// generators and modulators, and banks it must refuse or play around.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/audio/instruments/soundfont/preset_set.h"
#include "platform/audio/instruments/soundfont/sf2_zones.h"
#include "sfz_test_util.h"
#include "soundfont_writer.h"

namespace quorel::testing::soundfont_reader_tests {
namespace {

namespace sf = audio::soundfont;
using Bytes = std::vector<std::uint8_t>;

// A tenth of a second at 44100 Hz is 4410 frames, the length the first test expects between the
// sample's start and end, so changing the duration or rate here breaks that check.
SfSample shortSine() {
  SfSample s;
  s.frames = sine(441, 44100, 0.1, 0.5);
  s.root = 69;
  return s;
}

// The in-memory source lives only until this returns, so a test that needs the sample data
// afterwards, such as the one on broken samples, makes and keeps a source of its own. The name
// given here is the prefix the error texts must carry.
sf::ReadResult read(const Bytes& bytes) {
  return sf::readBank(*sf::memoryBank(bytes), "test.sf2");
}

// Where a chunk's id stands in a written bank.
std::size_t find(const Bytes& bytes, const char* id) {
  // Exactly four characters are compared, so a three-letter id such as "EOP" matches together with
  // its terminating zero. The first match wins, and an id that is absent gives bytes.size(), which
  // is no valid index.
  const auto it = std::search(bytes.begin(), bytes.end(), id, id + 4);
  return static_cast<std::size_t>(it - bytes.begin());
}

// Writes the low byte first, as RIFF sizes are stored: 6 becomes 06 00 00 00. It overwrites four
// bytes in place, so `at + 4` must not exceed the buffer's size.
void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(SoundFontReader, ABankReadsItsPresetsInstrumentsAndSamples) {
  SfBank bank = oneSampleBank(shortSine(), {}, 24, 8);
  bank.presets[0].name = "Nylon Guitar";
  const sf::ReadResult r = read(writeBank(bank));
  ASSERT_TRUE(r) << r.error;
  ASSERT_EQ(r.bank->presets.size(), 1u);
  EXPECT_EQ(r.bank->presets[0].name, "Nylon Guitar");
  EXPECT_EQ(r.bank->presets[0].program, 24);
  EXPECT_EQ(r.bank->presets[0].bank, 8);
  ASSERT_EQ(r.bank->samples.size(), 1u);
  EXPECT_EQ(r.bank->samples[0].end - r.bank->samples[0].start, 4410u);
  EXPECT_EQ(r.bank->samples[0].sampleRate, 44100u);
  EXPECT_EQ(r.bank->versionMajor, 2);
  EXPECT_TRUE(r.bank->warnings.empty());
}

// Instrument zones take their global zone's generators unless they set their
// own; preset zones add theirs (global beneath local) to the result, except
// those only an instrument may set; key ranges intersect.
TEST(SoundFontReader, GeneratorsInheritAndAddAsTheFormatSays) {
  // The first instrument zone has no sample and the first preset zone no instrument, which makes
  // them the global zones. Attenuation adds across the levels, 100 + 50 = 150, while pan is
  // replaced within the instrument: 300, not -200 + 300.
  SfBank bank;
  bank.samples = {shortSine()};
  bank.instruments.push_back(
      {"instrument",
       {{{{sf::kInitialAttenuation, 100}, {sf::kPan, -200}, range(sf::kKeyRange, 40, 80)}, {}},
        {{{sf::kPan, 300}, {sf::kSampleId, 0}}, {}},
        {{range(sf::kKeyRange, 70, 90), {sf::kSampleId, 0}}, {}}}});
  bank.presets.push_back({"preset",
                          0,
                          0,
                          {{{{sf::kCoarseTune, 2}, {sf::kInitialAttenuation, 50}}, {}},
                           {{range(sf::kKeyRange, 60, 127),
                             {sf::kFineTune, 10},
                             {sf::kSampleModes, 1},  // an instrument's alone: ignored here
                             {sf::kInstrument, 0}},
                            {}}}});
  const sf::ReadResult r = read(writeBank(bank));
  ASSERT_TRUE(r) << r.error;
  std::size_t budget = sf::zoneBudget(*r.bank);
  const sf::PresetZones zones = sf::resolvePreset(*r.bank, 0, budget);
  ASSERT_EQ(zones.zones.size(), 2u);
  const sf::ResolvedZone& first = zones.zones[0];
  EXPECT_EQ(first.gen[sf::kInitialAttenuation], 150);
  EXPECT_EQ(first.gen[sf::kPan], 300);
  EXPECT_EQ(first.gen[sf::kCoarseTune], 2);
  EXPECT_EQ(first.gen[sf::kFineTune], 10);
  EXPECT_EQ(first.gen[sf::kSampleModes], 0);
  EXPECT_EQ(first.gen[sf::kInitialFilterFc], 13500) << "the format's default";
  // The first zone has no key range of its own, so it takes the global 40 to 80, and the preset's
  // 60 to 127 cuts that to 60 to 80.
  EXPECT_EQ(first.keyLo, 60);
  EXPECT_EQ(first.keyHi, 80);
  const sf::ResolvedZone& second = zones.zones[1];
  EXPECT_EQ(second.gen[sf::kPan], -200);
  // This zone's own 70 to 90 replaces the global 40 to 80 instead of intersecting with it, which
  // would have ended at 80. The preset's range then cuts nothing off.
  EXPECT_EQ(second.keyLo, 70);
  EXPECT_EQ(second.keyHi, 90);
}

TEST(SoundFontReader, AZoneModulatorSupersedesTheDefaultAndAPresetOneAddsToIt) {
  // Serves only as a key: the search below compares source and destination and ignores the amount,
  // so the zero here does not matter.
  const sf::Modulator velocityToLevel{0x0502, sf::kInitialAttenuation, 0, 0, 0};
  auto amountOf = [&](const std::vector<SfModulator>& instrument,
                      const std::vector<SfModulator>& preset) {
    SfBank bank;
    bank.samples = {shortSine()};
    bank.instruments.push_back({"i", {{{{sf::kSampleId, 0}}, instrument}}});
    bank.presets.push_back({"p", 0, 0, {{{{sf::kInstrument, 0}}, preset}}});
    const sf::ReadResult r = read(writeBank(bank));
    std::size_t budget = sf::zoneBudget(*r.bank);
    const sf::ResolvedZone zone = sf::resolvePreset(*r.bank, 0, budget).zones.at(0);
    for (const sf::Modulator& m : zone.modulators) {
      if (m.source == velocityToLevel.source && m.destination == velocityToLevel.destination) {
        return static_cast<int>(m.amount);
      }
    }
    // No expected amount is negative, so a modulator missing from the zone fails the test instead
    // of passing for one whose amount is 0.
    return -1;
  };
  const SfModulator off{0x0502, sf::kInitialAttenuation, 0, 0, 0};
  const SfModulator more{0x0502, sf::kInitialAttenuation, 300, 0, 0};
  // The default amount is 960. An instrument modulator with the same source and destination
  // replaces it, giving 0, and a preset one adds to whatever the instrument level left: 0 + 300 =
  // 300, or 960 + 300 = 1260.
  EXPECT_EQ(amountOf({}, {}), 960);
  EXPECT_EQ(amountOf({off}, {}), 0);
  EXPECT_EQ(amountOf({off}, {more}), 300);
  EXPECT_EQ(amountOf({}, {more}), 1260);
}

// One way to spoil a valid bank. `apply` edits the written bytes in place and is a plain function
// pointer, so the lambdas given for it cannot capture; `says` is a part of the error text the
// reader must then give.
struct Damage {
  std::string name;
  void (*apply)(Bytes&);
  std::string says;
};

void PrintTo(const Damage& d, std::ostream* os) {
  *os << d.name;
}

class SoundFontMalformed : public ::testing::TestWithParam<Damage> {};

// Each case starts from a freshly written, readable bank, so the refusal can only come from its
// own damage. Searching backwards from position 0 can match only at the very start, which makes
// the last check a test for a prefix.
TEST_P(SoundFontMalformed, IsRefusedWithTheReason) {
  Bytes bytes = writeBank(oneSampleBank(shortSine()));
  GetParam().apply(bytes);
  const sf::ReadResult r = read(bytes);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error.find(GetParam().says), std::string::npos) << r.error;
  EXPECT_EQ(r.error.rfind("test.sf2: ", 0), 0u) << "names the file";
}

// A chunk's size follows its four-letter id, hence the + 4, and its data starts at + 8, where
// "ifil" holds the major version. Generator records are 4 bytes long, so a "pgen" size of 6 leaves
// half a record over.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoundFontMalformed,
    ::testing::Values(
        Damage{"empty", [](Bytes& b) { b.clear(); }, "too short"},
        Damage{"not riff", [](Bytes& b) { b[3] = 'X'; }, "does not start with a RIFF"},
        Damage{"cut off", [](Bytes& b) { b.resize(b.size() / 2); }, "cut off"},
        Damage{"a chunk past its parent",
               [](Bytes& b) { put32(b, find(b, "shdr") + 4, 0x7FFFFFFF); }, "\"shdr\" chunk"},
        Damage{"a record list not whole", [](Bytes& b) { put32(b, find(b, "pgen") + 4, 6); },
               "not a whole number"},
        Damage{"zones out of range",
               [](Bytes& b) {
                 // the terminal preset record points past the bags
                 const std::size_t at = find(b, "EOP");
                 // A preset record holds a 20-byte name, then the program and the bank at two
                 // bytes each, so offset 24 is the low byte of its bag index. Setting it makes the
                 // index at least 255, far more than this small bank has.
                 b[at + 24] = 0xFF;
               },
               "out of order or out of range"},
        Damage{"no presets", [](Bytes& b) { std::memcpy(&b[find(b, "pdta")], "pdtx", 4); },
               "no presets"},
        Damage{"an unknown version", [](Bytes& b) { b[find(b, "ifil") + 8] = 7; },
               "neither SoundFont 2 nor 3"}),
    [](const auto& test) {
      // GoogleTest does not accept spaces in the names of parameterized tests, so they become
      // underscores. The names must still differ from each other afterwards.
      std::string name = test.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// What a bank gets wrong in one place costs that place: a sample whose data
// is not there, a stream that does not decode, a zone naming nothing.
TEST(SoundFontReader, BrokenSamplesAndZonesAreSkippedWithAWarning) {
  // Of the four zones only the one for keys 60 to 127 can play. Keys 0 to 59 use the sample
  // damaged below, sample 9 does not exist among two, nor instrument 5 among one; those last two
  // are the "2 zones" in the warning.
  SfBank bank;
  bank.samples = {shortSine(), shortSine()};
  bank.instruments.push_back({"i",
                              {{{range(sf::kKeyRange, 0, 59), {sf::kSampleId, 0}}, {}},
                               {{range(sf::kKeyRange, 60, 127), {sf::kSampleId, 1}}, {}},
                               {{{sf::kSampleId, 9}}, {}}}});
  bank.presets.push_back({"p", 0, 0, {{{{sf::kInstrument, 0}}, {}}, {{{sf::kInstrument, 5}}, {}}}});
  for (bool vorbis : {false, true}) {
    bank.vorbis = vorbis;
    Bytes bytes = writeBank(bank);
    const auto source = sf::memoryBank(bytes);
    sf::ReadResult r = sf::readBank(*source, "test.sf2");
    ASSERT_TRUE(r) << r.error;
    // The first sample's data: past the sample chunk (SF2), or a stream whose
    // bytes are noise (SF3).
    Bytes damaged = bytes;
    // In a Vorbis bank start and end are used as byte offsets into the sample data, so this loop
    // overwrites just the first stream. The pattern is fixed, which makes every run fail to decode
    // the same bytes, and the size stays unchanged, so the offsets already read still hold.
    if (vorbis) {
      const std::size_t data = static_cast<std::size_t>(r.bank->sampleDataOffset);
      for (std::uint32_t i = r.bank->samples[0].start; i < r.bank->samples[0].end; ++i) {
        damaged[data + i] = static_cast<std::uint8_t>(i * 37);
      }
    } else {
      // Here the parsed record is changed, not the bytes. The end counts 16-bit frames, so setting
      // it to the chunk's length in bytes places it at twice the frames the chunk holds.
      r.bank->samples[0].end = static_cast<std::uint32_t>(r.bank->sampleDataBytes);
    }
    const auto damagedSource = sf::memoryBank(damaged);
    const sf::PresetSetResult set = sf::buildWholeBank(*damagedSource, *r.bank);
    ASSERT_TRUE(set.set);
    EXPECT_EQ(set.set->regions, 1u) << "the good zone plays";
    std::string warnings;
    // Joined into one text so that the checks depend neither on the order of the warnings nor on
    // how many there are.
    for (const auto& w : set.warnings) warnings += w + "\n";
    EXPECT_NE(warnings.find("sample 0"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("2 zones name an instrument or sample"), std::string::npos) << warnings;
  }
}

}  // namespace
}  // namespace quorel::testing::soundfont_reader_tests
