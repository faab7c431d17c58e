// Rendering checks: instruments written to a temporary folder, rendered
// offline at 48 kHz, measured in the samples.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/instruments/sfz/sfz_instrument.h"
#include "sfz_test_util.h"
#include "temp_dir.h"

namespace quorel::testing {
namespace {

using audio::SfzInstrument;

// Power of one frequency in a stretch of samples.
double goertzel(const std::vector<float>& x, std::size_t from, std::size_t to, double f,
                double rate) {
  // Goertzel's recurrence runs a resonator tuned to f over the samples and needs one cosine for
  // the whole stretch. The result is the squared magnitude divided by n squared, so a sine of
  // amplitude A at f gives about A * A / 4: 0.0625 for 0.5. A bound of 1e-3 thus stands for an
  // amplitude near 0.06, and 1e-9 for one near 0.00006.
  double w = 2 * M_PI * f / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
  for (std::size_t i = from; i < to; ++i) {
    double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // The range must not be empty, or this divides zero by zero.
  double n = static_cast<double>(to - from);
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / (n * n);
}

// Appends rather than chains operator+, which GCC 12 warns about wrongly.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) out.append(part);
  return out;
}

// Tests write their WAV files with wav(), load an instrument that names them, and put an
// OfflineRenderer on it. Notes started with kNextBlock begin with the next run(), and out() keeps
// what has been rendered since the renderer was made, so the times given to at() count from its
// first frame and not from the last run.
class SfzRender : public ::testing::Test {
 protected:
  // Each call overwrites test.sfz. The instrument's log callback captures this, so the instrument
  // must not outlive the fixture; the tests hold it in a local variable. The check is an EXPECT
  // because GoogleTest's ASSERT macros work only in functions that return void.
  std::unique_ptr<SfzInstrument> load(const std::string& sfz, SfzInstrument::Options options = {}) {
    writeText(dir_ / "test.sfz", sfz);
    auto instrument = std::make_unique<SfzInstrument>(
        [this](std::string_view line) { log_.emplace_back(line); }, options);
    auto result = instrument->loadInstrument(dir_ / "test.sfz");
    EXPECT_TRUE(result.ok) << result.error;
    return instrument;
  }
  void wav(const std::string& name, const std::vector<float>& frames, const WavSpec& spec = {}) {
    writeWav(dir_ / name, frames, spec);
  }
  // Turns seconds into an index into the 48 kHz output, cutting off the fraction: at(0.5) is
  // 24000.
  std::size_t at(double seconds) const { return static_cast<std::size_t>(seconds * 48000); }

  TempDir dir_;
  std::vector<std::string> log_;
};

// One pitch check: a 440 Hz sine stored at fileRate, played at note under the given opcodes,
// should sound at expected Hz.
struct PitchCase {
  std::string name;
  std::string opcodes;
  // Differs from the 48 kHz output, so the step through the file has to combine this rate with the
  // key.
  int fileRate;
  int note;
  double expected;
};

void PrintTo(const PitchCase& c, std::ostream* os) {
  *os << c.name;
}

// SfzRender already derives from ::testing::Test, so this adds just the parameter interface;
// TestWithParam would bring in a second Test base.
class SfzPitch : public SfzRender, public ::testing::WithParamInterface<PitchCase> {};

TEST_P(SfzPitch, RendersTheExpectedFrequency) {
  const PitchCase& c = GetParam();
  wav("sine.wav", sine(440, c.fileRate, 2.0), {1, c.fileRate});
  auto instrument = load("<region> sample=sine.wav " + c.opcodes);
  OfflineRenderer r(*instrument);
  instrument->startNote(c.note, 127, 0, audio::kNextBlock);
  r.run(1.0);
  // Measuring from 0.1 to 0.9 s keeps the start of the note out of the result. The tolerance of
  // 0.1 % is about 1.7 cents.
  EXPECT_NEAR(frequency(r.out().left, at(0.1), at(0.9), 48000), c.expected, c.expected * 0.001);
}

// The expected value is 440 * 2^(semitones / 12). Transpose 12 with tune -50 gives 11.5 semitones.
// A pitch_keytrack of 50 moves 50 cents a key, so 12 keys give 6 semitones, or 2^0.5; at 0 the key
// has no effect and note 90 still sounds at 440 Hz.
INSTANTIATE_TEST_SUITE_P(
    Cases, SfzPitch,
    ::testing::Values(
        PitchCase{"AtTheKeycenter", "pitch_keycenter=69", 44100, 69, 440.0},
        PitchCase{"OctaveUp", "pitch_keycenter=69", 44100, 81, 880.0},
        PitchCase{"FifthDown", "pitch_keycenter=69", 44100, 64, 440.0 * std::pow(2.0, -5.0 / 12)},
        PitchCase{"FileRateCounts", "pitch_keycenter=a4", 22050, 76,
                  440.0 * std::pow(2.0, 7.0 / 12)},
        PitchCase{"TransposeAndTune", "pitch_keycenter=69 transpose=12 tune=-50", 44100, 69,
                  440.0 * std::pow(2.0, 11.5 / 12)},
        PitchCase{"NoKeytrack", "pitch_keycenter=69 pitch_keytrack=0", 44100, 90, 440.0},
        PitchCase{"HalfKeytrack", "pitch_keycenter=69 pitch_keytrack=50", 44100, 81,
                  440.0 * std::pow(2.0, 0.5)}),
    [](const auto& p) { return p.param.name; });

// A 16-bit stereo sample moved 5 semitones up keeps its channels apart and
// its level at every quality: 440 Hz on the left and 660 Hz on the right.
TEST_F(SfzRender, SixteenBitStereoKeepsItsChannelsAtEveryQuality) {
  const std::vector<float> left = sine(440, 44100, 1.0), right = sine(660, 44100, 1.0);
  std::vector<float> frames;
  // The WAV holds interleaved frames, a left and then a right sample.
  for (std::size_t i = 0; i < left.size(); ++i) frames.insert(frames.end(), {left[i], right[i]});
  WavSpec spec;
  spec.channels = 2;
  wav("stereo.wav", frames, spec);
  // About 1.335, which takes 440 Hz to 587.3 Hz and 660 Hz to 881 Hz.
  const double up = std::exp2(5 / 12.0);
  for (auto quality : {audio::InterpolationQuality::Default, audio::InterpolationQuality::High,
                       audio::InterpolationQuality::Cubic}) {
    auto instrument =
        load("<region> sample=stereo.wav pitch_keycenter=60 amp_veltrack=0", {16, quality});
    OfflineRenderer r(*instrument);
    instrument->startNote(65, 127, 0, audio::kNextBlock);
    r.run(0.5);
    const auto& out = r.out();
    // With amp_veltrack=0 the velocity does not scale the level, so the sine keeps its peak of
    // 0.5.
    EXPECT_NEAR(peak(out.left, at(0.1), at(0.4)), 0.5f, 0.005f);
    EXPECT_NEAR(peak(out.right, at(0.1), at(0.4)), 0.5f, 0.005f);
    EXPECT_NEAR(frequency(out.left, at(0.1), at(0.4), 48000), 440 * up, 0.5);
    EXPECT_NEAR(frequency(out.right, at(0.1), at(0.4), 48000), 660 * up, 0.5);
    // Neither channel's tone in the other beyond the window's own leakage.
    auto power = [&](const std::vector<float>& x, double hz) {
      return goertzel(x, at(0.1), at(0.4), hz, 48000);
    };
    // The stray tone is held against the power of the same tone in its own channel; 1e-4 is 40 dB
    // below it.
    EXPECT_LT(power(out.left, 660 * up), power(out.right, 660 * up) * 1e-4);
    EXPECT_LT(power(out.right, 440 * up), power(out.left, 440 * up) * 1e-4);
  }
}

// Signal against everything else, in dB, of a stretch that should hold one
// sine of a known frequency: the sine fitted by least squares, the rest error.
double sineToError(const std::vector<float>& x, std::size_t from, std::size_t to, double f,
                   double rate) {
  // Sums for fitting a * sin + b * cos: the products of the two waves with each other and with the
  // signal. The pair covers any phase and amplitude, so the caller has to know just the frequency.
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  for (std::size_t i = from; i < to; ++i) {
    // The phase counts from index 0 and not from the start of the stretch. Both loops must do this
    // alike, since a and b hold for these exact waves.
    const double w = 2 * M_PI * f * static_cast<double>(i) / rate;
    const double s = std::sin(w), c = std::cos(w);
    ss += s * s, cc += c * c, sc += s * c, xs += x[i] * s, xc += x[i] * c;
  }
  // Solves the two normal equations by Cramer's rule. The determinant nears zero when the stretch
  // is a small part of a period, so the range should span several.
  const double det = ss * cc - sc * sc, a = (xs * cc - xc * sc) / det,
               b = (xc * ss - xs * sc) / det;
  double signal = 0, error = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double w = 2 * M_PI * f * static_cast<double>(i) / rate;
    const double fit = a * std::sin(w) + b * std::cos(w);
    signal += fit * fit;
    error += (x[i] - fit) * (x[i] - fit);
  }
  // A ratio of powers, hence the factor 10: 75 dB leaves an error power of about 3e-8 of the
  // signal.
  return 10 * std::log10(signal / error);
}

// One table and sample format, with the lowest signal-to-error ratio accepted for it. floatFormat
// chooses the format of the WAV file, which is 16-bit otherwise.
struct QualityCase {
  std::string name;
  bool floatFormat;
  audio::InterpolationQuality quality;
  int semitones;
  double minimumDb;
};

void PrintTo(const QualityCase& c, std::ostream* os) {
  *os << c.name;
}

class SfzQuality : public SfzRender, public ::testing::WithParamInterface<QualityCase> {};

// An 8 kHz sine in a 44.1 kHz file, moved 5 semitones either way, keeps its
// error under what each table and sample format reach, so that a table laid
// out or addressed wrongly shows as noise.
TEST_P(SfzQuality, AHighSineMovedAFourthKeepsItsInterpolationQuality) {
  const QualityCase& c = GetParam();
  WavSpec spec;
  spec.floatFormat = c.floatFormat;
  // At 8 kHz a period has about 5.5 frames, which is hard on an interpolator; a low sine would
  // hide the differences between the tables.
  wav("sine.wav", sine(8000, 44100, 1.0), spec);
  auto instrument =
      load("<region> sample=sine.wav pitch_keycenter=60 amp_veltrack=0", {16, c.quality});
  OfflineRenderer r(*instrument);
  instrument->startNote(60 + c.semitones, 127, 0, audio::kNextBlock);
  r.run(0.5);
  // About 10679 Hz up and 5993 Hz down, both below half of either sample rate.
  const double f = 8000 * std::exp2(c.semitones / 12.0);
  // Moved up, the 1 s file lasts 0.75 s, so the measured stretch lies inside the note.
  EXPECT_GT(sineToError(r.out().left, at(0.1), at(0.4), f, 48000), c.minimumDb);
}

// The limits follow the table more than the format: the Cubic rows share 32.5 dB for 16-bit and
// float files, while the Default and High rows ask for 69.5 dB or more.
INSTANTIATE_TEST_SUITE_P(
    Cases, SfzQuality,
    ::testing::Values(
        QualityCase{"SixteenBitDefaultUp", false, audio::InterpolationQuality::Default, 5, 75},
        QualityCase{"SixteenBitDefaultDown", false, audio::InterpolationQuality::Default, -5, 75},
        QualityCase{"FloatDefaultUp", true, audio::InterpolationQuality::Default, 5, 69.5},
        QualityCase{"SixteenBitHighUp", false, audio::InterpolationQuality::High, 5, 87},
        QualityCase{"FloatHighDown", true, audio::InterpolationQuality::High, -5, 89},
        QualityCase{"SixteenBitCubicUp", false, audio::InterpolationQuality::Cubic, 5, 32.5},
        QualityCase{"SixteenBitCubicDown", false, audio::InterpolationQuality::Cubic, -5, 32.5},
        QualityCase{"FloatCubicUp", true, audio::InterpolationQuality::Cubic, 5, 32.5}),
    [](const auto& p) { return p.param.name; });

// Note 57 is the root key written in the file, so the sine has to sound unshifted at 440 Hz. A
// centre of 60 instead would bring it down to 370 Hz.
TEST_F(SfzRender, KeycenterComesFromTheSampleWhenTheRegionSetsNone) {
  WavSpec spec;
  spec.rootKey = 57;  // A3: the 440 Hz sine is labelled an octave low
  wav("sine.wav", sine(440, 44100, 2.0), spec);
  auto instrument = load("<region> sample=sine.wav");
  OfflineRenderer r(*instrument);
  instrument->startNote(57, 127, 0, audio::kNextBlock);
  r.run(0.5);
  EXPECT_NEAR(frequency(r.out().left, at(0.1), at(0.5), 48000), 440.0, 0.5);
}

// Velocity 40 falls in the layer from 1 to 64 and velocity 100 in the one from 65 to 127; the two
// sines tell which layer sounded.
TEST_F(SfzRender, VelocityPicksTheLayerAndScalesTheLevel) {
  wav("soft.wav", sine(300, 44100, 2.0));
  wav("loud.wav", sine(500, 44100, 2.0));
  auto instrument = load(
      "<group> pitch_keycenter=60 amp_veltrack=0\n"
      "<region> sample=soft.wav lovel=1 hivel=64\n"
      "<region> sample=loud.wav lovel=65 hivel=127\n");
  OfflineRenderer r(*instrument);
  instrument->startNote(60, 40, 0, audio::kNextBlock);
  r.run(0.5);
  instrument->stopNote(60, 0, audio::kNextBlock);
  r.run(0.1);
  instrument->startNote(60, 100, 0, audio::kNextBlock);
  r.run(0.5);
  EXPECT_NEAR(frequency(r.out().left, at(0.1), at(0.45), 48000), 300, 0.5);
  // The second note starts at 0.6 s, after 0.5 s of the first and 0.1 s of its release; the window
  // opens 0.1 s later.
  EXPECT_NEAR(frequency(r.out().left, at(0.7), at(1.05), 48000), 500, 0.5);

  // amp_veltrack=100 (the default): the level follows the square of the velocity.
  auto tracked = load("<region> sample=soft.wav pitch_keycenter=60 ampeg_release=0.001");
  OfflineRenderer t(*tracked);
  tracked->startNote(60, 127, 0, audio::kNextBlock);
  t.run(0.3);
  // The release of 1 ms is long over when the next note starts at 0.4 s, so the levels of the two
  // notes do not mix.
  tracked->stopNote(60, 0, audio::kNextBlock);
  t.run(0.1);
  tracked->startNote(60, 64, 0, audio::kNextBlock);
  t.run(0.3);
  // Both windows open 0.1 s after their own note starts, so the same part of the sample is
  // compared. The expected ratio is 4096 / 16129, about 0.254.
  double ratio = rms(t.out().left, at(0.5), at(0.65)) / rms(t.out().left, at(0.1), at(0.25));
  EXPECT_NEAR(ratio, (64.0 * 64.0) / (127.0 * 127.0), 0.01);
}

TEST_F(SfzRender, ReleaseLastsTheRegionsReleaseTime) {
  // The file outlasts the 1.5 s rendered, so silence has to come from the release and not from the
  // end of the sample.
  wav("sine.wav", sine(440, 44100, 3.0));
  auto instrument = load("<region> sample=sine.wav ampeg_release=0.3");
  OfflineRenderer r(*instrument);
  instrument->startNote(60, 127, 0, audio::kNextBlock);
  r.run(0.5);
  // Taken before stopNote(): the stop acts at the start of the next block, which is this frame.
  const std::size_t stopAt = r.frame();
  instrument->stopNote(60, 0, audio::kNextBlock);
  r.run(1.0);
  double tail = static_cast<double>(lastAbove(r.out().left, 1e-6f) - stopAt) / 48000;
  EXPECT_NEAR(tail, 0.3, 0.01);
  // The voice has to be given back after its release, not just fall silent.
  EXPECT_EQ(instrument->activeVoiceCount(), 0);
  // The release falls on the format's default curve (shape -10.3616): fast
  // first, slowly last; a tenth of the way through it is down to 37 %.
  const double shape = -10.3616;
  for (double x : {0.1, 0.5}) {
    // The curve runs from 1 at x = 0 to 0 at x = 1. Here it gives about 0.355 at x = 0.1 and
    // 0.0056 at x = 0.5.
    const double expected = 1 - std::expm1(shape * x) / std::expm1(shape);
    // x = 0.1 lies 0.03 s after the stop. The window of 4 ms around it is longer than the 2.3 ms
    // period of a 440 Hz sine, so it holds a crest.
    const std::size_t middle = stopAt + at(0.3 * x);
    // The level still falls within the window, and its early edge is up to 7 % above the middle;
    // hence the tolerance that grows with the expected value, plus a fixed part for the quiet end.
    EXPECT_NEAR(peak(r.out().left, middle - at(0.002), middle + at(0.002)) /
                    peak(r.out().left, at(0.3), at(0.4)),
                expected, 0.02 + 0.1 * expected)
        << x;
  }
}

// With a shape of 0 the formula of the test above becomes 0 / 0; its limit is a straight line, so
// this shape is checked on its own.
TEST_F(SfzRender, ReleaseShapeZeroIsAStraightLine) {
  wav("sine.wav", sine(440, 44100, 3.0));
  auto instrument = load("<region> sample=sine.wav ampeg_release=0.3 ampeg_release_shape=0");
  OfflineRenderer r(*instrument);
  instrument->startNote(60, 127, 0, audio::kNextBlock);
  r.run(0.5);
  const std::size_t stopAt = r.frame();
  instrument->stopNote(60, 0, audio::kNextBlock);
  r.run(1.0);
  // Over this window the line falls from 0.533 to 0.467 of the held level, so its peak stays
  // within 0.05 of one half.
  EXPECT_NEAR(peak(r.out().left, stopAt + at(0.14), stopAt + at(0.16)) /
                  peak(r.out().left, at(0.3), at(0.4)),
              0.5, 0.05);
}

TEST_F(SfzRender, InstrumentWideEnvelopeOverridesTheRegionsOnceSet) {
  wav("sine.wav", sine(440, 44100, 3.0));
  auto instrument = load("<region> sample=sine.wav ampeg_attack=0 ampeg_release=0.3");
  OfflineRenderer r(*instrument);

  // Set after loading and before the note, so the 0.2 s attack has to win over the region's
  // ampeg_attack=0.
  instrument->setAttackDuration(0.2f);
  instrument->setSustainLevel(0.5f);
  instrument->startNote(60, 127, 0, audio::kNextBlock);
  r.run(0.6);
  // Measured well after the 0.2 s attack, when the level has settled.
  const float sustained = peak(r.out().left, at(0.4), at(0.6));
  EXPECT_NEAR(sustained, 0.25f, 0.01f);  // the 0.5 sine at sustain 0.5
  // Halfway up the attack, which heads straight for the sustain level.
  EXPECT_NEAR(peak(r.out().left, at(0.095), at(0.1)), 0.25f * 0.5f, 0.01f);

  // The release current when the note stops counts, not the one at its start.
  instrument->setReleaseDuration(2.0f);
  instrument->setReleaseDuration(0.05f);
  const std::size_t stopAt = r.frame();
  instrument->stopNote(60, 0, audio::kNextBlock);
  instrument->setReleaseDuration(1.0f);  // too late for that note
  r.run(0.5);
  double tail = static_cast<double>(lastAbove(r.out().left, 1e-4f) - stopAt) / 48000;
  // The region's 0.3 s, the 2 s set first and the 1 s set after the stop would each last far
  // longer than this tolerance allows.
  EXPECT_NEAR(tail, 0.05, 0.005);
}

TEST_F(SfzRender, NoteEndsWithoutAClick) {
  wav("sine.wav", sine(440, 44100, 3.0, 0.9));
  auto instrument = load("<region> sample=sine.wav ampeg_release=0.01");
  OfflineRenderer r(*instrument);
  instrument->startNote(60, 127, 0, audio::kNextBlock);
  r.run(0.3);
  instrument->stopNote(60, 0, audio::kNextBlock);
  r.run(0.2);
  // The largest change between two neighbouring frames of the sine itself, at its zero crossings:
  // 0.0576 * 0.9, about 0.052.
  const float sineStep = static_cast<float>(2 * M_PI * 440 / 48000 * 0.9);
  // Covers the whole rendering, so the start of the note, the stop and the end of the release are
  // held to the same limit.
  EXPECT_LT(largestStep(r.out().left, 0, r.frame()), sineStep * 1.05f);
}

// One way of setting the loop, by the file, by opcodes or by both, and whether the note should
// still sound after the 0.5 s that the file lasts.
struct LoopCase {
  std::string name;
  std::string opcodes;
  // Whether the WAV carries loop points of its own, from frame 1000 to frame 9999.
  bool fileLoop;
  bool soundsAfterTheEnd;
  int loopEnd = -1;  // past it the file holds something else, which a loop must never reach
};

void PrintTo(const LoopCase& c, std::ostream* os) {
  *os << c.name;
}

class SfzLoop : public SfzRender, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(SfzLoop, LoopsWithoutClicksOrStopsAtTheEnd) {
  const LoopCase& c = GetParam();
  // 441 Hz at 44.1 kHz: 100 frames a period, so a loop of whole periods joins.
  WavSpec spec;
  if (c.fileLoop) {
    spec.loopStart = 1000;
    // The end is part of the loop: 1000 to 9999 is 9000 frames, or 90 whole periods.
    spec.loopEnd = 9999;
  }
  std::vector<float> data = sine(441, 44100, 0.5, 0.8);
  // Fills the frames after the loop's last one with a constant. The sine is near zero at the join,
  // so reading past the end would show as a step of up to 0.8. With -1 the data stays a plain
  // sine.
  if (c.loopEnd >= 0) std::fill(data.begin() + c.loopEnd + 1, data.end(), -0.8f);
  wav("sine.wav", data, spec);
  auto instrument = load("<region> sample=sine.wav pitch_keycenter=60 " + c.opcodes);
  OfflineRenderer r(*instrument);
  instrument->startNote(60, 127, 0, audio::kNextBlock);
  r.run(2.0);
  // Without a loop the file runs out after 0.5 s, and from 0.6 s on there must be silence.
  if (!c.soundsAfterTheEnd) {
    EXPECT_LT(peak(r.out().left, at(0.6), at(2.0)), 1e-4f);
    return;
  }
  // By now playback has passed the end of the file's length three times over, and the level must
  // not have sunk.
  EXPECT_NEAR(peak(r.out().left, at(1.5), at(2.0)), 0.8f, 0.01f);
  const float sineStep = static_cast<float>(2 * M_PI * 441 / 48000 * 0.8);
  // The first 0.01 s is left out so that the start of the note does not count. The limit is 2 %
  // above the steepest step of the sine, about 0.046.
  EXPECT_LT(largestStep(r.out().left, at(0.01), at(2.0)), sineStep * 1.02f);
  EXPECT_NEAR(frequency(r.out().left, at(0.6), at(2.0), 48000), 441, 0.2);
}

// The loops set by opcodes also span whole periods: 200 to 20199 is 20000 frames and 500 to 5499
// is 5000. In OpcodesOverrideFile the file's own loop would run on into the constant. A loop mode
// without loop points plays once and stops.
INSTANTIATE_TEST_SUITE_P(
    Cases, SfzLoop,
    ::testing::Values(LoopCase{"FileLoop", "", true, true, 9999},
                      LoopCase{"Opcodes", "loop_mode=loop_continuous loop_start=200 loop_end=20199",
                               false, true, 20199},
                      LoopCase{"OpcodesOverrideFile", "loop_start=500 loop_end=5499", true, true,
                               5499},
                      LoopCase{"NoLoopOverridesFile", "loop_mode=no_loop", true, false},
                      LoopCase{"NoLoopPointsAtAll", "loop_mode=loop_continuous", false, false},
                      LoopCase{"OneShot", "loop_mode=one_shot", true, false}),
    [](const auto& p) { return p.param.name; });

TEST_F(SfzRender, LoopSustainLoopsWhileHeldThenPlaysOut) {
  std::vector<float> data = sine(441, 44100, 0.5, 0.8);
  WavSpec spec;
  spec.loopStart = 1000;
  spec.loopEnd = 9999;
  wav("sine.wav", data, spec);
  // The release of 5 s is far longer than the rest of the file, so the later silence has to come
  // from the end of the sample and not from the envelope.
  auto instrument = load("<region> sample=sine.wav loop_mode=loop_sustain ampeg_release=5");
  OfflineRenderer r(*instrument);
  instrument->startNote(60, 127, 0, audio::kNextBlock);
  r.run(1.0);
  // The file lasts 0.5 s, so sound at this time shows that it loops.
  EXPECT_GT(peak(r.out().left, at(0.8), at(1.0)), 0.5f);
  instrument->stopNote(60, 0, audio::kNextBlock);
  // At the file's own pitch at most 21050 of its frames remain after the loop start, 0.48 s, so
  // the note is over before 1.6 s.
  r.run(1.0);
  // Released: it leaves the loop and stops at the end of the file (0.5 s of it).
  EXPECT_LT(peak(r.out().left, at(1.6), at(2.0)), 1e-4f);
}

TEST_F(SfzRender, OneShotIgnoresTheNoteOff) {
  wav("sine.wav", sine(441, 44100, 0.5, 0.8));
  auto instrument = load("<region> sample=sine.wav loop_mode=one_shot ampeg_release=0.01");
  OfflineRenderer r(*instrument);
  instrument->startNote(60, 127, 0, audio::kNextBlock);
  r.run(0.1);
  instrument->stopNote(60, 0, audio::kNextBlock);
  r.run(0.6);
  // Had the stop at 0.1 s been obeyed, the 0.01 s release would have ended the sound long before
  // this window.
  EXPECT_GT(peak(r.out().left, at(0.3), at(0.4)), 0.7f);
  // The sample plays to its end at 0.5 s and then stops by itself.
  EXPECT_LT(peak(r.out().left, at(0.51), at(0.7)), 1e-4f);
}

TEST_F(SfzRender, ReleaseTriggerPlaysWhenTheNoteStops) {
  wav("body.wav", sine(300, 44100, 2.0));
  wav("noise.wav", sine(700, 44100, 0.3));
  auto instrument = load(
      "<region> sample=body.wav pitch_keycenter=60 ampeg_release=0.01\n"
      "<region> sample=noise.wav pitch_keycenter=60 trigger=release\n");
  OfflineRenderer r(*instrument);
  instrument->startNote(60, 100, 0, audio::kNextBlock);
  r.run(0.3);
  EXPECT_GT(goertzel(r.out().left, at(0.05), at(0.25), 300, 48000), 1e-3);
  // The release region must stay silent while the key is held.
  EXPECT_LT(goertzel(r.out().left, at(0.05), at(0.25), 700, 48000), 1e-7);
  instrument->stopNote(60, 0, audio::kNextBlock);
  r.run(0.3);
  // The 0.3 s sample starts with the stop at 0.3 s, so this window lies inside it.
  EXPECT_GT(goertzel(r.out().left, at(0.35), at(0.55), 700, 48000), 1e-3);
}

TEST_F(SfzRender, RoundRobinTakesTurnsAndRandomLayersBothPlay) {
  const double freqs[] = {300, 400, 500};
  for (int i = 0; i < 3; ++i)
    wav(cat({"rr", std::to_string(i), ".wav"}), sine(freqs[i], 44100, 1.0));
  auto instrument = load(
      "<group> pitch_keycenter=60 seq_length=3 ampeg_release=0.001\n"
      "<region> sample=rr0.wav seq_position=1\n"
      "<region> sample=rr1.wav seq_position=2\n"
      "<region> sample=rr2.wav seq_position=3\n");
  OfflineRenderer r(*instrument);
  // Four notes for three positions: the last one has to come round to the first sample again.
  for (int i = 0; i < 4; ++i) {
    // The output keeps growing, so each note is measured from its own first frame.
    std::size_t start = r.frame();
    instrument->startNote(60, 100, 0, audio::kNextBlock);
    r.run(0.2);
    instrument->stopNote(60, 0, audio::kNextBlock);
    r.run(0.05);
    EXPECT_NEAR(frequency(r.out().left, start + at(0.02), start + at(0.18), 48000), freqs[i % 3],
                0.5)
        << "note " << i;
  }

  // The two regions split the random range at 0.5, so a note should land in one or the other; the
  // stronger of the two tones decides which.
  auto random = load(
      "<group> pitch_keycenter=60 ampeg_release=0.001\n"
      "<region> sample=rr0.wav hirand=0.5\n"
      "<region> sample=rr1.wav lorand=0.5\n");
  OfflineRenderer rr(*random);
  int first = 0, second = 0;
  for (int i = 0; i < 100; ++i) {
    std::size_t start = rr.frame();
    random->startNote(60, 100, 0, audio::kNextBlock);
    rr.run(0.02);
    random->stopNote(60, 0, audio::kNextBlock);
    rr.run(0.005);
    // The window of 800 frames lies within the 960 rendered while the key is held.
    double a = goertzel(rr.out().left, start + 100, start + 900, 300, 48000);
    double b = goertzel(rr.out().left, start + 100, start + 900, 400, 48000);
    (a > b ? first : second)++;
  }
  // An even draw gives about 50 of 100 with a standard deviation of 5, so 25 lies five deviations
  // away and a fair run hardly ever fails.
  EXPECT_GT(first, 25);
  EXPECT_GT(second, 25);
}

// The open sample is off_by=2, so starting the closed one, which is in group 2, has to silence it
// although its key is still held.
TEST_F(SfzRender, OffByGroupsSilenceEachOther) {
  wav("open.wav", sine(300, 44100, 2.0));
  wav("closed.wav", sine(500, 44100, 2.0));
  auto instrument = load(
      "<region> sample=open.wav key=46 group=1 off_by=2\n"
      "<region> sample=closed.wav key=42 group=2\n");
  OfflineRenderer r(*instrument);
  instrument->startNote(46, 100, 0, audio::kNextBlock);
  // 0.2 s is 60 whole periods of 300 Hz, and the 40 extra frames are a quarter of its 160-frame
  // period, so the cut falls on a crest.
  r.run(0.2 + 40.0 / 48000);  // off a zero crossing, where a cut would show
  EXPECT_EQ(instrument->activeVoiceCount(), 1);
  instrument->startNote(42, 100, 0, audio::kNextBlock);
  r.run(0.2);
  EXPECT_EQ(instrument->activeVoiceCount(), 1);
  // The window holds 45 periods of 300 Hz and 75 of 500 Hz. Whole periods keep the tone still
  // sounding from leaking into this measure, which such a small bound needs.
  EXPECT_LT(goertzel(r.out().left, at(0.25), at(0.4), 300, 48000), 1e-9);
  EXPECT_GT(goertzel(r.out().left, at(0.25), at(0.4), 500, 48000), 1e-3);
  // Cut within the short fade, without a click.
  EXPECT_LT(largestStep(r.out().left, at(0.19), at(0.22)), 0.1f);
}

TEST_F(SfzRender, VoiceLimitStealsTheOldestReleasedVoiceFirst) {
  for (int k = 0; k < 5; ++k)
    wav(cat({"k", std::to_string(k), ".wav"}), sine(200 + 100 * k, 44100, 3.0));
  // The 2 s release keeps the stopped voice sounding, so it still takes up a place when the fifth
  // note arrives.
  std::string sfz = "<group> pitch_keycenter=60 ampeg_release=2\n";
  for (int k = 0; k < 5; ++k) {
    // Each key plays its own sample at the file's pitch, so a frequency identifies a voice: 200 Hz
    // for key 60 up to 600 Hz for key 64.
    sfz +=
        cat({"<region> key=", std::to_string(60 + k), " pitch_keycenter=", std::to_string(60 + k),
             " sample=k", std::to_string(k), ".wav\n"});
  }
  SfzInstrument::Options options;
  options.maxVoices = 4;
  auto instrument = load(sfz, options);
  OfflineRenderer r(*instrument);
  for (int k = 0; k < 4; ++k) instrument->startNote(60 + k, 100, 0, audio::kNextBlock);
  r.run(0.1 + 30.0 / 48000);  // steal off the sines' zero crossings, where a cut would show
  instrument->stopNote(62, 0, audio::kNextBlock);  // still sounding in its 2 s release
  r.run(0.1);
  // A voice in its release still counts towards the limit.
  EXPECT_EQ(instrument->activeVoiceCount(), 4);
  instrument->startNote(64, 100, 0, audio::kNextBlock);
  r.run(0.1);
  EXPECT_EQ(instrument->activeVoiceCount(), 4);
  // 0.05 s holds whole periods of each tone from 200 to 600 Hz, so the sounding voices do not leak
  // into the measure of the stolen one.
  auto level = [&](int k) {
    return goertzel(r.out().left, at(0.25), at(0.3), 200 + 100 * k, 48000);
  };
  EXPECT_GT(level(0), 1e-3);
  EXPECT_LT(level(2), 1e-9);  // the released voice went
  EXPECT_GT(level(4), 1e-3);

  // Nothing released: the oldest goes.
  instrument->startNote(62, 100, 0, audio::kNextBlock);
  r.run(0.1);
  EXPECT_EQ(instrument->activeVoiceCount(), 4);
  auto late = [&](int k) {
    return goertzel(r.out().left, at(0.35), at(0.4), 200 + 100 * k, 48000);
  };
  EXPECT_LT(late(0), 1e-9);
  EXPECT_GT(late(1), 1e-3);
  // Stolen voices fade out: a cut voice would jump by up to its amplitude (0.3).
  EXPECT_LT(largestStep(r.out().left, 0, r.frame()), 0.15f);
}

TEST_F(SfzRender, VelocityZeroStopsTheNote) {
  wav("sine.wav", sine(440, 44100, 2.0));
  auto instrument = load("<region> sample=sine.wav ampeg_release=0.01");
  OfflineRenderer r(*instrument);
  instrument->startNote(60, 100, 0, audio::kNextBlock);
  r.run(0.1);
  // As in MIDI, a note-on with velocity 0 is a note-off.
  instrument->startNote(60, 0, 0, audio::kNextBlock);
  r.run(0.1);
  // Zero also shows that the second call started no voice of its own.
  EXPECT_EQ(instrument->activeVoiceCount(), 0);
}

TEST_F(SfzRender, StopReleasesOnlyThatChannel) {
  wav("sine.wav", sine(440, 44100, 2.0));
  auto instrument = load("<region> sample=sine.wav ampeg_release=0.01");
  OfflineRenderer r(*instrument);
  instrument->startNote(60, 100, 0, audio::kNextBlock);
  instrument->startNote(60, 100, 1, audio::kNextBlock);
  r.run(0.1);
  // The same key sounds on channels 0 and 1; releasing it on channel 1 has to leave the voice of
  // channel 0 alone.
  instrument->stopNote(60, 1, audio::kNextBlock);
  r.run(0.1);
  EXPECT_EQ(instrument->activeVoiceCount(), 1);
}

struct GainCase {
  std::string name;
  std::string opcodes;
  float left, right;  // peak of a 0.5 sine at velocity 127
};

void PrintTo(const GainCase& c, std::ostream* os) {
  *os << c.name;
}

class SfzGain : public SfzRender, public ::testing::WithParamInterface<GainCase> {};

// Compares the two output channels separately, so a level change and a pan show apart from each
// other.
TEST_P(SfzGain, VolumeAmplitudeAndPan) {
  wav("sine.wav", sine(440, 44100, 1.0));
  auto instrument = load("<region> sample=sine.wav " + GetParam().opcodes);
  OfflineRenderer r(*instrument);
  instrument->startNote(60, 127, 0, audio::kNextBlock);
  r.run(0.5);
  EXPECT_NEAR(peak(r.out().left, at(0.1), at(0.4)), GetParam().left, 0.005f);
  EXPECT_NEAR(peak(r.out().right, at(0.1), at(0.4)), GetParam().right, 0.005f);
}

// -6.0206 dB is a factor of 10^(-6.0206 / 20), or 0.5. Pan turns down the far side and leaves the
// near one as it is: at -50 the right channel gets half, at 100 the left gets nothing.
INSTANTIATE_TEST_SUITE_P(Cases, SfzGain,
                         ::testing::Values(GainCase{"Unity", "", 0.5f, 0.5f},
                                           GainCase{"MinusSixDecibels", "volume=-6.0206", 0.25f,
                                                    0.25f},
                                           GainCase{"HalfAmplitude", "amplitude=50", 0.25f, 0.25f},
                                           GainCase{"HardRight", "pan=100", 0.0f, 0.5f},
                                           GainCase{"HalfLeft", "pan=-50", 0.5f, 0.25f}),
                         [](const auto& p) { return p.param.name; });

TEST_F(SfzRender, OffsetAndEndCutTheSample) {
  std::vector<float> data = sine(300, 44100, 0.5);
  std::vector<float> second = sine(600, 44100, 0.5);
  // The file now holds 22050 frames at 300 Hz followed by 22050 at 600 Hz, so the frequency tells
  // which half is playing.
  data.insert(data.end(), second.begin(), second.end());
  wav("two.wav", data);
  // offset is the first frame played and end is the last one, itself included: 22050 opens the
  // second half and 22049 closes the first.
  auto instrument = load(
      "<region> sample=two.wav key=60 pitch_keycenter=60 offset=22050\n"
      "<region> sample=two.wav key=62 pitch_keycenter=62 end=22049\n");
  OfflineRenderer r(*instrument);
  instrument->startNote(60, 127, 0, audio::kNextBlock);
  r.run(0.6);
  EXPECT_NEAR(frequency(r.out().left, at(0.05), at(0.45), 48000), 600, 0.5);
  // The half that remains lasts 0.5 s, so the note ends there by itself without a stop.
  EXPECT_LT(peak(r.out().left, at(0.51), at(0.6)), 1e-4f);
  instrument->startNote(62, 127, 0, audio::kNextBlock);
  r.run(0.6);
  // The second note starts at 0.6 s and ends at 1.1 s.
  EXPECT_NEAR(frequency(r.out().left, at(0.65), at(1.05), 48000), 300, 0.5);
  EXPECT_LT(peak(r.out().left, at(1.11), at(1.2)), 1e-4f);
}

// polyphony counts voices over the whole group, note_polyphony over each note by itself.
TEST_F(SfzRender, GroupAndNotePolyphonyLimits) {
  wav("sine.wav", sine(440, 44100, 2.0));
  auto instrument = load(
      "<group> group=1 polyphony=2 ampeg_release=1\n<region> sample=sine.wav lokey=40 hikey=59\n"
      "<group> group=2 note_polyphony=1 ampeg_release=1\n<region> sample=sine.wav lokey=60 "
      "hikey=80\n");
  OfflineRenderer r(*instrument);
  for (int note : {40, 41, 42, 43}) instrument->startNote(note, 100, 0, audio::kNextBlock);
  r.run(0.05);
  // Four keys are held but two voices remain. Had the other two gone into their 1 s release, they
  // would still be counted after 0.05 s.
  EXPECT_EQ(instrument->activeVoiceCount(), 2);
  for (int i = 0; i < 3; ++i) instrument->startNote(60, 100, 0, audio::kNextBlock);
  instrument->startNote(61, 100, 0, audio::kNextBlock);
  r.run(0.05);
  // The two voices of the first group are still there: 2 + 1 + 1.
  EXPECT_EQ(instrument->activeVoiceCount(), 4);  // one voice for 60, one for 61
}

// A host may hand over a longer block than it announced: the voices render
// it whole, as they would the same frames in announced blocks.
TEST_F(SfzRender, ABlockLongerThanAnnouncedRendersAsShortOnesWould) {
  std::vector<float> stereo;
  // The right channel is the left one turned over, so the stereo regions work on two different
  // signals.
  for (float x : sine(440, 44100, 1.0)) stereo.insert(stereo.end(), {x, -x});
  WavSpec spec;
  spec.channels = 2;
  wav("stereo.wav", stereo, spec);
  // One plain region, one with a filter envelope and an amplitude LFO, and one with stereo width
  // and two filters. Filters and modulation carry state from block to block, which is where a long
  // block could differ from short ones.
  const std::string sfz =
      "<region> sample=stereo.wav key=60\n"
      "<region> sample=stereo.wav key=62 cutoff=900 fileg_attack=0.01 fileg_depth=1200 "
      "amplfo_freq=5 amplfo_depth=3\n"
      "<region> sample=stereo.wav key=64 width=40 cutoff=2000 fil2_type=hpf_2p cutoff2=200\n";
  // 1000 frames make 15 blocks of 64 and a last one of 40, so a partial block is covered too.
  constexpr std::uint32_t kAnnounced = 64, kFrames = 1000;
  // Loads a new instrument for each run, so both renderings start from the same state; block is
  // the size asked of each render() call, while prepare() is told 64 both times.
  auto play = [&](std::uint32_t block) {
    auto instrument = load(sfz);
    instrument->prepare({48000, kAnnounced});
    for (int key : {60, 62, 64}) instrument->startNote(key, 100, 0, 0.0);
    std::vector<float> left(kFrames), right(kFrames);
    // This at is the block's first frame and hides the fixture's at() inside the loop.
    for (std::uint32_t at = 0; at < kFrames; at += block) {
      const std::uint32_t n = std::min(block, kFrames - at);
      instrument->render(left.data() + at, right.data() + at, n,
                         audio::BlockTime::offline(at, 48000));
    }
    return std::pair{left, right};
  };
  const auto whole = play(kFrames), pieces = play(kAnnounced);
  // Two silent renderings would also be equal, so this makes sure that there is something to
  // compare.
  EXPECT_GT(peak(whole.first, 500, kFrames), 0.5f);
  // Compared without tolerance: splitting the frames into blocks must not change a single sample.
  EXPECT_EQ(whole.first, pieces.first);
  EXPECT_EQ(whole.second, pieces.second);
}

}  // namespace
}  // namespace quorel::testing
