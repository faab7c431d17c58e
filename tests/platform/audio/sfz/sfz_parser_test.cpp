// The SFZ text parser: small instruments written to a temporary folder.
#include "platform/audio/instruments/sfz/sfz_parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sfz_test_util.h"
#include "temp_dir.h"

namespace quorel::testing {
namespace {

using audio::sfz::LoopMode;
using audio::sfz::OffMode;
using audio::sfz::parseNote;
using audio::sfz::ParseResult;
using audio::sfz::parseSfzFile;
using audio::sfz::RegionDesc;
using audio::sfz::Trigger;

// One row of the table below. The test writes the row's files into a fresh temporary folder,
// parses main.sfz there and hands the folder and the resulting regions to check. Keys of files are
// paths relative to that folder and may name subfolders, as "inc/a.sfzh" does. A row without a
// main.sfz would stop at the test's ASSERT, since a missing top file fails the parse.
struct ParseCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold just
  // letters, digits and underscores.
  std::string name;
  std::map<std::string, std::string> files;  // "main.sfz" is parsed
  std::function<void(const std::filesystem::path& dir, const std::deque<RegionDesc>&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase; without it a failure would print the struct's raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class SfzParse : public ::testing::TestWithParam<ParseCase> {};

// Warnings are gathered but not compared here, so a row may hold text that the parser complains
// about; the SfzParseProblems tests below look at the warnings themselves.
TEST_P(SfzParse, Regions) {
  TempDir dir;
  for (const auto& [name, text] : GetParam().files) writeText(dir / name, text);
  std::vector<std::string> warnings;
  ParseResult result =
      parseSfzFile(dir / "main.sfz", [&](std::string_view line) { warnings.emplace_back(line); });
  // ASSERT rather than EXPECT: the checks index into the regions, and a failed parse need not have
  // filled them.
  ASSERT_TRUE(result.ok) << result.error;
  GetParam().check(dir.path(), result.regions);
}

// Builds the path a region's sample should hold. The path is normalised as text without asking the
// disk, so the sample files named in these tests need not exist. The comparison is by string, so
// the parser has to normalise in the same way.
std::string in(const std::filesystem::path& dir, const std::string& name) {
  return (dir / name).lexically_normal().string();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SfzParse,
    ::testing::Values(
        ParseCase{"HeadersInheritGlobalMasterGroupRegion",
                  {{"main.sfz",
                    "<global> volume=-6 pan=10 lokey=10\n"
                    "<master> pan=20 tune=5\n"
                    "<group> tune=7 hikey=90\n"
                    "<region> sample=a.wav hikey=80\n"
                    "<region> sample=b.wav\n"
                    "<master>\n"
                    "<region> sample=c.wav\n"
                    "<global> transpose=2\n"
                    "<region> sample=d.wav\n"}},
                  [](auto&, const auto& r) {
                    // One entry for each <region> header. The size is asserted first so that a
                    // short result stops the check before r[3] is read.
                    ASSERT_EQ(r.size(), 4u);
                    // The first region takes each value from the innermost header that sets it:
                    // volume from the global, pan 20 from the master over the global's 10, tune 7
                    // from the group over the master's 5, and hikey 80 from the region over the
                    // group's 90.
                    EXPECT_EQ(r[0].volume, -6);
                    EXPECT_EQ(r[0].pan, 20);
                    EXPECT_EQ(r[0].tune, 7);
                    EXPECT_EQ(r[0].lokey, 10);
                    EXPECT_EQ(r[0].hikey, 80);
                    EXPECT_EQ(r[1].hikey, 90);  // the region's own opcode did not leak
                    EXPECT_EQ(r[2].tune, 0);    // a new master drops the old master and group
                    // The global outlives the new master, so pan falls back to its 10 and not to
                    // the old master's 20.
                    EXPECT_EQ(r[2].pan, 10);
                    EXPECT_EQ(r[3].volume, 0);  // a new global starts afresh
                    EXPECT_EQ(r[3].transpose, 2);
                  }},
        ParseCase{"DefinesAreExpandedLongestNameFirst",
                  {{"main.sfz",
                    "#define $KEY 62\n#define $KEYS 70\n"
                    "<region> sample=s_$KEY.wav lokey=$KEY hikey=$KEYS\n"
                    "#define $KEY 64\n"
                    "<region> sample=s_$KEY.wav key=$KEY\n"}},
                  [](auto& dir, const auto& r) {
                    ASSERT_EQ(r.size(), 2u);
                    EXPECT_EQ(r[0].sample, in(dir, "s_62.wav"));
                    EXPECT_EQ(r[0].lokey, 62);
                    // Both $KEY and $KEYS match at this point of the text. Taking the shorter name
                    // first would leave "62S" instead of 70.
                    EXPECT_EQ(r[0].hikey, 70);
                    // A second #define of the same name holds from its own line on: the region
                    // above it keeps 62.
                    EXPECT_EQ(r[1].lokey, 64);
                    // key=64 sets the pitch keycenter along with the key range.
                    EXPECT_EQ(r[1].pitchKeycenter, 64);
                  }},
        ParseCase{"IncludesRelativeToTheIncludingFileOrTheTopFile",
                  {{"main.sfz", "<group> volume=-3\n#include \"inc/a.sfzh\"\n"},
                   {"inc/a.sfzh", "#include \"b.sfzh\"\n#include \"inc/c.sfzh\"\n"},
                   {"inc/b.sfzh", "<region> sample=b.wav\n"},
                   {"inc/c.sfzh", "<region> #define $N 7 #include \"inc/d.sfzh\"\n"},
                   {"inc/d.sfzh", "sample=d$N.wav key=$N"}},
                  [](auto& dir, const auto& r) {
                    // a.sfzh names "b.sfzh", which lies beside it in inc, and then "inc/c.sfzh",
                    // which is found from main.sfz's folder because there is no inc/inc. The
                    // region opened in c.sfzh is filled by d.sfzh, so a header stays open across
                    // an include.
                    ASSERT_EQ(r.size(), 2u);
                    // Samples stay relative to the top file's folder.
                    EXPECT_EQ(r[0].sample, in(dir, "b.wav"));
                    // The group opened in main.sfz before the #include still applies inside the
                    // included file.
                    EXPECT_EQ(r[0].volume, -3);
                    // $N is defined in the middle of a line, after a header, and is already known
                    // to the file included later on that same line: d$N.wav becomes d7.wav.
                    EXPECT_EQ(r[1].sample, in(dir, "d7.wav"));
                    EXPECT_EQ(r[1].lokey, 7);
                  }},
        ParseCase{"NoteNamesWithC4AsSixty",
                  {{"main.sfz",
                    "<region> sample=a.wav lokey=c4 hikey=C#4 pitch_keycenter=db4\n"
                    "<region> sample=b.wav key=a-1 \n<region> sample=c.wav lokey=g9 hikey=b3\n"}},
                  [](auto&, const auto& r) {
                    ASSERT_EQ(r.size(), 3u);
                    // A note is (octave + 1) * 12 plus the semitone within the octave: c4 is 5 *
                    // 12 + 0 = 60. C#4 and db4 are two spellings of 61, in either letter case.
                    EXPECT_EQ(r[0].lokey, 60);
                    EXPECT_EQ(r[0].hikey, 61);
                    EXPECT_EQ(r[0].pitchKeycenter, 61);
                    // The minus sign belongs to the octave: a-1 is 0 * 12 + 9 = 9.
                    EXPECT_EQ(r[1].lokey, 9);
                    // g9 is 10 * 12 + 7 = 127 and b3 is 4 * 12 + 11 = 59. The range is upside
                    // down, and both ends are kept as written rather than swapped.
                    EXPECT_EQ(r[2].lokey, 127);
                    EXPECT_EQ(r[2].hikey, 59);
                  }},
        ParseCase{"DefaultPathBackslashesSpacesAndComments",
                  {{"main.sfz",
                    "// a comment <region> sample=no.wav\n"
                    "<control> default_path=Piano Samples\\Soft\\\n"
                    "/* block\n <region> sample=no.wav */\n"
                    "<region> sample=C 4 soft.wav lokey=1 // trailing\n"
                    "<region> sample=..\\x\\y.wav volume=-1 /* inline */ pan=3\r\n"}},
                  [](auto& dir, const auto& r) {
                    // Two regions, not four: the headers inside the line comment and the block
                    // comment do not count.
                    ASSERT_EQ(r.size(), 2u);
                    // The default path goes in front of the sample name, with its backslashes
                    // turned into slashes. Spaces belong to the value, which runs on until the
                    // next opcode, here lokey=.
                    EXPECT_EQ(r[0].sample, in(dir, "Piano Samples/Soft/C 4 soft.wav"));
                    EXPECT_EQ(r[0].lokey, 1);
                    // "Piano Samples/Soft/" followed by "../x/y.wav" normalises to "Piano
                    // Samples/x/y.wav".
                    EXPECT_EQ(r[1].sample, in(dir, "Piano Samples/x/y.wav"));
                    EXPECT_EQ(r[1].volume, -1);
                    // The opcode after an inline comment is still read, and the carriage return
                    // that ends the line does not spoil its number.
                    EXPECT_EQ(r[1].pan, 3);
                  }},
        ParseCase{"EveryOpcodeOfTheSet",
                  {{"main.sfz",
                    "<region> sample=a.wav lovel=10 hivel=20 lorand=0.25 hirand=0.5 seq_length=3 "
                    "seq_position=2 trigger=release pitch_keytrack=50 transpose=-2 tune=-30 "
                    "amplitude=50 amp_veltrack=20 ampeg_delay=0.1 ampeg_attack=0.2 ampeg_hold=0.3 "
                    "ampeg_decay=0.4 ampeg_sustain=60 ampeg_release=0.7 offset=100 end=2000 "
                    "loop_mode=loop_sustain loop_start=300 loop_end=900 group=4 off_by=5 "
                    "off_mode=normal polyphony=2 note_polyphony=1\n"
                    "<region> sample=b #1.wav loopmode=one_shot pitch_keycenter=sample "
                    "off_mode=time off_time=0.3\n"}},
                  [](auto&, const auto& r) {
                    ASSERT_EQ(r.size(), 2u);
                    // Related opcodes get different values, such as 10 and 20 for the velocity
                    // range, so that two of them stored in each other's field would show.
                    const RegionDesc& a = r[0];
                    EXPECT_EQ(a.lovel, 10);
                    EXPECT_EQ(a.hivel, 20);
                    EXPECT_FLOAT_EQ(a.lorand, 0.25f);
                    EXPECT_FLOAT_EQ(a.hirand, 0.5f);
                    EXPECT_EQ(a.seqLength, 3);
                    EXPECT_EQ(a.seqPosition, 2);
                    EXPECT_EQ(a.trigger, Trigger::Release);
                    EXPECT_FLOAT_EQ(a.pitchKeytrack, 50);
                    EXPECT_EQ(a.transpose, -2);
                    EXPECT_FLOAT_EQ(a.tune, -30);
                    // Percentages stay as written, 50 and not 0.5; the same goes for amp_veltrack
                    // and ampeg_sustain.
                    EXPECT_FLOAT_EQ(a.amplitude, 50);
                    EXPECT_FLOAT_EQ(a.ampVeltrack, 20);
                    EXPECT_FLOAT_EQ(a.ampeg.delay, 0.1f);
                    EXPECT_FLOAT_EQ(a.ampeg.attack, 0.2f);
                    EXPECT_FLOAT_EQ(a.ampeg.hold, 0.3f);
                    EXPECT_FLOAT_EQ(a.ampeg.decay, 0.4f);
                    EXPECT_FLOAT_EQ(a.ampeg.sustain, 60);
                    EXPECT_FLOAT_EQ(a.ampeg.release, 0.7f);
                    EXPECT_EQ(a.offset, 100);
                    EXPECT_EQ(a.end, 2000);
                    EXPECT_EQ(a.loopMode, LoopMode::LoopSustain);
                    EXPECT_EQ(a.loopStart, 300);
                    EXPECT_EQ(a.loopEnd, 900);
                    EXPECT_EQ(a.group, 4);
                    EXPECT_EQ(a.offBy, 5);
                    EXPECT_EQ(a.offMode, OffMode::Normal);
                    EXPECT_EQ(a.polyphony, 2);
                    EXPECT_EQ(a.notePolyphony, 1);
                    // The spelling loopmode, without the underscore, is taken as loop_mode.
                    EXPECT_EQ(r[1].loopMode, LoopMode::OneShot);
                    // A # inside a value is an ordinary character, and the space before it does
                    // not end the name.
                    EXPECT_EQ(std::filesystem::path(r[1].sample).filename(), "b #1.wav");
                    EXPECT_EQ(r[1].offMode, OffMode::Time);
                    EXPECT_FLOAT_EQ(r[1].offTime, 0.3f);
                    // pitch_keycenter=sample is stored as -1, outside the note range 0 to 127, so
                    // it cannot be mistaken for a key.
                    EXPECT_EQ(r[1].pitchKeycenter, -1);
                  }},
        ParseCase{"ControllerConditionsAreKeptForThePlayer",
                  {{"main.sfz",
                    "<control> set_cc64=0 set_hdcc100=0.5\n"
                    "<group> locc64=0 hicc64=63\n<region> sample=up.wav\n"
                    "<group> locc64=64 hicc64=127\n<region> sample=down.wav\n"}},
                  [](auto& dir, const auto& r) {
                    // Both regions come back although set_cc64=0 fits just the first: the parser
                    // does not choose between them.
                    ASSERT_EQ(r.size(), 2u);
                    EXPECT_EQ(r[0].sample, in(dir, "up.wav"));
                    // The low and high opcodes of one controller share one entry, and the second
                    // group replaces the first, so its 0 to 63 range is gone.
                    ASSERT_EQ(r[1].ccRanges.size(), 1u);
                    EXPECT_EQ(r[1].ccRanges[0].cc, 64);
                    EXPECT_EQ(r[1].ccRanges[0].lo, 64);
                    EXPECT_EQ(r[1].ccRanges[0].hi, 127);
                  }},
        ParseCase{"BadValuesAreClampedOrIgnored",
                  {{"main.sfz",
                    "<region> sample=a.wav lokey=banana hikey=99999999999999999999999 "
                    "volume=1e308 pan=-1e400 offset=-5 tune=nan end=12abc\n"
                    "<region> = key==4 sample=b.wav junk <regio\n"
                    "\x01\x02\xff\xfe<region> sample=c.wav\n"}},
                  [](auto&, const auto& r) {
                    // The stray signs, the header that is not closed and the raw bytes cost no
                    // region, and the parse as a whole still succeeds.
                    ASSERT_EQ(r.size(), 3u);
                    EXPECT_EQ(r[0].lokey, 0);
                    EXPECT_EQ(r[0].hikey, 127);
                    // 1e308 fits a double but not a float; it ends at the upper limit of 48. The
                    // pan of -1e400 is too large even for a double and ends at -100.
                    EXPECT_FLOAT_EQ(r[0].volume, 48);
                    EXPECT_FLOAT_EQ(r[0].pan, -100);
                    EXPECT_EQ(r[0].offset, 0);
                    // NaN compares false with both limits, so a plain clamp would let it through;
                    // it has to come out as 0.
                    EXPECT_FLOAT_EQ(r[0].tune, 0);
                    // The digits before the first letter count: 12abc gives 12.
                    EXPECT_EQ(r[0].end, 12);
                  }}),
    [](const auto& p) { return p.param.name; });

// Results lie between 0 and 127, and -1 stands for text that is not a note.
TEST(SfzParseNotes, NamesAndNumbers) {
  EXPECT_EQ(parseNote("c4"), 60);
  EXPECT_EQ(parseNote("C-1"), 0);
  EXPECT_EQ(parseNote("g9"), 127);
  // g#9 would be 128, one past the top, and is refused rather than clamped.
  EXPECT_EQ(parseNote("g#9"), -1);
  // 3 * 12 + 4 for e, less 1 for the flat, gives 39.
  EXPECT_EQ(parseNote("eb2"), 39);
  // The octave is counted from the letter before the sharp is added: 4 * 12 + 11 + 1 = 60, the
  // same key as c4.
  EXPECT_EQ(parseNote("b#3"), 60);
  EXPECT_EQ(parseNote("h4"), -1);
  // A letter without an octave is not a note.
  EXPECT_EQ(parseNote("c"), -1);
  EXPECT_EQ(parseNote("127"), 127);
  EXPECT_EQ(parseNote("128"), -1);
}

// Parses files that a test writes itself and keeps the warnings. GoogleTest builds a new fixture
// for each test, so the folder and the list start empty, but warnings_ adds up over several
// parse() calls within one test.
class SfzParseProblems : public ::testing::Test {
 protected:
  ParseResult parse(const std::string& main) {
    return parseSfzFile(dir_ / main, [&](std::string_view line) { warnings_.emplace_back(line); });
  }
  TempDir dir_;
  std::vector<std::string> warnings_;
};

TEST_F(SfzParseProblems, UnknownOpcodesAreWarnedOnceWithFileAndLine) {
  writeText(dir_ / "main.sfz",
            "<region> sample=a.wav\n"
            "  amp_lfo_freq=3 lokey=1\n"
            "<region> sample=b.wav amp_lfo_freq=4 cutoff=300\n"
            "<curve> v000=0\n<effect> type=reverb\n<curve>\n");
  auto result = parse("main.sfz");
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.regions.size(), 2u);
  const std::string file = (dir_ / "main.sfz").string();
  // Comparing the whole list checks the number and the order of the warnings too.
  EXPECT_EQ(warnings_, (std::vector<std::string>{
                           file + ":2: unknown opcode amp_lfo_freq",
                           file + ":5: header <effect> is not supported, skipped",
                       }));
}

TEST_F(SfzParseProblems, AWarningInAnIncludedFileNamesThatFile) {
  writeText(dir_ / "main.sfz", "<region> sample=a.wav\n#include \"part.sfzh\"\n");
  writeText(dir_ / "part.sfzh", "\n\nfoo=1\n");
  ASSERT_TRUE(parse("main.sfz").ok);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], (dir_ / "part.sfzh").string() + ":3: unknown opcode foo");
}

TEST_F(SfzParseProblems, MissingFilesAndIncludeCyclesFailTheParse) {
  auto missing = parse("nope.sfz");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("nope.sfz"), std::string::npos);

  writeText(dir_ / "main.sfz", "<region> sample=a.wav\n#include \"gone.sfzh\"\n");
  auto gone = parse("main.sfz");
  EXPECT_FALSE(gone.ok);
  EXPECT_NE(gone.error.find("gone.sfzh"), std::string::npos) << gone.error;
  // The error names the missing file and also the place of the #include that asked for it.
  EXPECT_NE(gone.error.find("main.sfz:2"), std::string::npos) << gone.error;

  // loop.sfz is not part of the cycle: a.sfzh and b.sfzh include each other, so comparing an
  // include with the top file alone would miss it.
  writeText(dir_ / "loop.sfz", "<region> sample=a.wav\n#include \"a.sfzh\"\n");
  writeText(dir_ / "a.sfzh", "#include \"b.sfzh\"\n");
  writeText(dir_ / "b.sfzh", "#include \"a.sfzh\"\n");
  auto cycle = parse("loop.sfz");
  EXPECT_FALSE(cycle.ok);
  EXPECT_NE(cycle.error.find("cycle"), std::string::npos) << cycle.error;

  // A device never reaches the parser: it could be endless.
  writeText(dir_ / "device.sfz", "<region> sample=a.wav\n#include \"/dev/zero\"\n");
  auto device = parse("device.sfz");
  EXPECT_FALSE(device.ok);
  EXPECT_NE(device.error.find("/dev/zero"), std::string::npos) << device.error;
}

// Definitions expand when defined, so each may double the last: a few hundred
// bytes would otherwise ask for gigabytes. Ordinary use of long definitions
// stays well inside what the parser allows.
TEST_F(SfzParseProblems, DefinesThatMultiplyAreRefusedButLongPathsAreFine) {
  // $x0 holds 36 characters and each later name holds the one before it twice, so $x33 would need
  // 36 * 2^33 bytes, about 309 billion.
  std::string bomb = "#define $x0 abcdefghijklmnopqrstuvwxyz0123456789\n";
  for (int i = 1; i < 34; ++i) {
    bomb += "#define $x" + std::to_string(i) + " $x" + std::to_string(i - 1) + "$x" +
            std::to_string(i - 1) + "\n";
  }
  bomb += "<region> sample=$x33.wav\n";
  writeText(dir_ / "bomb.sfz", bomb);
  auto refused = parse("bomb.sfz");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("bomb.sfz:"), std::string::npos) << refused.error;
  EXPECT_NE(refused.error.find("#define expansion"), std::string::npos) << refused.error;

  // Several megabytes of expansion from a file a tenth of that size.
  const std::string dir(300, 'd');
  // Each sample line expands $DIR twice, 600 characters, which over 4096 regions makes about 2.4
  // million.
  std::string paths = "#define $DIR " + dir + "\n";
  for (int i = 0; i < 4096; ++i) {
    // The remainder keeps the keys within 0 to 127 while the file names go on counting.
    paths += "<region> key=" + std::to_string(i % 128) + " sample=$DIR/$DIR/" + std::to_string(i) +
             ".wav\n";
  }
  writeText(dir_ / "paths.sfz", paths);
  auto accepted = parse("paths.sfz");
  ASSERT_TRUE(accepted.ok) << accepted.error;
  ASSERT_EQ(accepted.regions.size(), 4096u);
  EXPECT_NE(accepted.regions[4095].sample.find(dir + "/" + dir + "/4095.wav"), std::string::npos);
}

// The result of each parse is ignored, because random text may be accepted or refused. The test
// fails when the process crashes or hangs.
TEST_F(SfzParseProblems, RandomBytesNeverCrash) {
  // A fixed seed gives the same 300 texts on each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  const std::string alphabet = "<>=$#/*\"\\ \n\tregionsample#define#include0123456789abc.-";
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int i = 0; i < 200; ++i) {
      // Unsigned arithmetic wraps by definition. The code below draws from the upper 16 bits
      // because the low bits of such a generator repeat after short periods.
      seed = seed * 1664525u + 1013904223u;
      // About a third of the characters are raw bytes; the rest come from the alphabet, which is
      // rich in the format's own signs, so that the text gets past the first character of a
      // construct more often.
      char c = (seed >> 24) % 3 == 0 ? static_cast<char>(seed >> 16)
                                     : alphabet[(seed >> 16) % alphabet.size()];
      text += c;
    }
    writeText(dir_ / "fuzz.sfz", text);
    parse("fuzz.sfz");
  }
  SUCCEED();
}

}  // namespace
}  // namespace quorel::testing
