// The instrument as the audio engine uses it: loading, replacing, failing,
// several threads playing at once.
#include "platform/audio/instruments/sfz/sfz_instrument.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "platform/audio/instruments/sfz/sfz_engine.h"
#include "platform/audio/instruments/sfz/sfz_parser.h"
#include "platform/audio/instruments/sfz/sfz_program.h"
#include "sfz_test_util.h"
#include "temp_dir.h"

namespace quorel::testing {
namespace {

using audio::SfzInstrument;
namespace fs = std::filesystem;

// The instrument is tested through its public face: write samples and a mapping into a temporary
// folder, load the mapping, send notes, render and measure what comes out. Level, pitch and the
// largest step between samples stand for what a listener would hear. Most cases render on the
// test's own thread; one renders on a second thread while four others play. The later cases go a
// layer down, to the parser, the program builder and the engine, and a derived fixture adds copies
// of real mappings.
class SfzInstrumentTest : public ::testing::Test {
 protected:
  SfzInstrumentTest() : instrument_([this](std::string_view line) { log_.emplace_back(line); }) {}
  TempDir dir_;
  // Declared before the instrument, whose log callback appends here: members are built in this
  // order and destroyed in reverse, so the log exists for as long as the instrument can write to
  // it.
  std::vector<std::string> log_;
  SfzInstrument instrument_;
};

TEST_F(SfzInstrumentTest, AFailedLoadSaysWhichFileAndKeepsTheInstrument) {
  writeWav(dir_ / "a.wav", sine(440, 44100, 1.0));
  writeText(dir_ / "good.sfz", "<region> sample=a.wav\n<region> sample=a.wav key=70\n");
  // The first region would load; the missing sample of the second has to fail the whole file, not
  // leave half an instrument.
  writeText(dir_ / "bad.sfz", "<region> sample=a.wav\n<region> sample=missing.wav\n");
  ASSERT_TRUE(instrument_.loadInstrument(dir_ / "good.sfz").ok);
  EXPECT_EQ(instrument_.regionCount(), 2u);

  auto noSample = instrument_.loadInstrument(dir_ / "bad.sfz");
  EXPECT_FALSE(noSample.ok);
  EXPECT_NE(noSample.error.find("missing.wav"), std::string::npos) << noSample.error;
  auto noFile = instrument_.loadInstrument(dir_ / "absent.sfz");
  EXPECT_FALSE(noFile.ok);
  EXPECT_NE(noFile.error.find("absent.sfz"), std::string::npos) << noFile.error;
  writeText(dir_ / "notaudio.wav", "this is not audio");
  writeText(dir_ / "junk.sfz", "<region> sample=notaudio.wav");
  auto junk = instrument_.loadInstrument(dir_ / "junk.sfz");
  EXPECT_FALSE(junk.ok);
  EXPECT_NE(junk.error.find("notaudio.wav"), std::string::npos) << junk.error;

  // After three failed loads the two regions of good.sfz are still there, and the note below shows
  // that they still sound.
  EXPECT_EQ(instrument_.regionCount(), 2u);
  OfflineRenderer r(instrument_);
  instrument_.startNote(60, 100, 0, audio::kNextBlock);
  r.run(0.2);
  EXPECT_GT(peak(r.out().left, 0, r.frame()), 0.1f);
}

TEST_F(SfzInstrumentTest, DecodesWavFlacOggAndFloat) {
  struct Format {
    std::string name;
    int format;
  };
  const std::vector<Format> formats = {{"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                       {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
                                       {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                                       {"s16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                                       {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}};
  for (const auto& f : formats) {
    std::vector<float> stereo;
    // The frames are interleaved left, right, with the right channel the negative of the left.
    for (float x : sine(440, 44100, 1.0)) {
      stereo.push_back(x);
      stereo.push_back(-x);
    }
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = 44100;
    info.format = f.format;
    SNDFILE* file = sf_open((dir_ / f.name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << f.name;
    // This call counts frames, not samples, hence half the length of the interleaved data.
    sf_writef_float(file, stereo.data(), static_cast<sf_count_t>(stereo.size() / 2));
    sf_close(file);
    // With the key centre on the note that is played, the tone keeps its 440 Hz, and only the rate
    // changes, from the file's 44100 to the output's 48000.
    writeText(dir_ / "x.sfz", "<region> sample=" + f.name + " pitch_keycenter=69");
    SfzInstrument instrument;
    ASSERT_TRUE(instrument.loadInstrument(dir_ / "x.sfz").ok) << f.name;
    OfflineRenderer r(instrument);
    instrument.startNote(69, 127, 0, audio::kNextBlock);
    r.run(0.5);
    // Frames 9600 to 24000 are 0.2 s to 0.5 s, clear of the note's onset. The tolerance leaves
    // room for the lossy format.
    EXPECT_NEAR(peak(r.out().left, 9600, 24000), 0.5f, 0.02f) << f.name;
    EXPECT_NEAR(peak(r.out().right, 9600, 24000), 0.5f, 0.02f) << f.name;
    EXPECT_NEAR(frequency(r.out().left, 9600, 24000, 48000), 440, 0.5) << f.name;
    // Right is the inverted left: the channels stayed apart.
    EXPECT_LT(std::abs(r.out().left[12000] + r.out().right[12000]), 1e-3f) << f.name;
  }
}

TEST_F(SfzInstrumentTest, ANewInstrumentReplacesTheOldOneWhilePlaying) {
  writeWav(dir_ / "low.wav", sine(300, 44100, 3.0));
  writeWav(dir_ / "high.wav", sine(600, 44100, 3.0));
  writeText(dir_ / "low.sfz", "<region> sample=low.wav");
  writeText(dir_ / "high.sfz", "<region> sample=high.wav");
  ASSERT_TRUE(instrument_.loadInstrument(dir_ / "low.sfz").ok);
  OfflineRenderer r(instrument_);
  instrument_.startNote(60, 100, 0, audio::kNextBlock);
  r.run(0.2);
  // Loads faster than the render thread takes them: only the last counts.
  ASSERT_TRUE(instrument_.loadInstrument(dir_ / "high.sfz").ok);
  ASSERT_TRUE(instrument_.loadInstrument(dir_ / "low.sfz").ok);
  ASSERT_TRUE(instrument_.loadInstrument(dir_ / "high.sfz").ok);
  r.run(0.1);
  EXPECT_EQ(instrument_.activeVoiceCount(), 0);  // the old voice faded out
  // A 300 Hz sine of peak 0.5 moves by at most 2 * pi * 300 / 48000 * 0.5, about 0.02 a frame. A
  // step past 0.05 would therefore be a click from cutting the old voice off.
  EXPECT_LT(largestStep(r.out().left, 0, r.frame()), 0.05f);
  instrument_.startNote(60, 100, 0, audio::kNextBlock);
  r.run(0.3);
  // Only the last 9600 frames are measured, where the new note alone is sounding; 600 Hz shows
  // that the load sent last is the one that counts.
  EXPECT_NEAR(frequency(r.out().left, r.frame() - 9600, r.frame(), 48000), 600, 0.5);
}

TEST_F(SfzInstrumentTest, PlayAndStopFromSeveralThreadsWhileRendering) {
  writeWav(dir_ / "a.wav", sine(440, 44100, 0.5));
  writeText(dir_ / "a.sfz", "<region> sample=a.wav ampeg_release=0.01");
  ASSERT_TRUE(instrument_.loadInstrument(dir_ / "a.sfz").ok);
  // Prepared before any thread starts, so that the render thread never meets an unprepared
  // instrument.
  instrument_.prepare({48000, 256});
  // Counts the players still at work; the renderer goes on until it reaches zero.
  std::atomic<int> producing{4};
  std::thread renderer([&] {
    std::vector<float> l(256), r(256);
    std::uint64_t frame = 0;
    auto block = [&] {
      instrument_.render(l.data(), r.data(), 256, audio::BlockTime::offline(frame, 48000));
      frame += 256;
    };
    while (producing.load() > 0) block();
    // Once the players are done, 100 blocks of 256 frames, about 0.53 s, take in the events still
    // queued and let the releases of 0.01 s run out.
    for (int i = 0; i < 100; ++i) block();
  });
  std::vector<std::thread> players;
  for (int t = 0; t < 4; ++t) {
    players.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Keys stay within 40 to 79, and each thread starts 7 keys further on: for t = 2 and i =
        // 30, (30 + 14) % 40 = 4 gives key 44. Each thread has a channel of its own, so its stop
        // is meant for its own note even when another thread plays the same key.
        instrument_.startNote(40 + (i + t * 7) % 40, 100, t, audio::kNextBlock);
        instrument_.stopNote(40 + (i + t * 7) % 40, t, audio::kNextBlock);
        // Changes the release four times in each thread, at i = 0, 500, 1000 and 1500, while notes
        // are in flight.
        if (i % 500 == 0) instrument_.setReleaseDuration(0.01f);
      }
      // The last act of each player, after its final stop was sent, so the renderer's closing
      // blocks come after every event.
      --producing;
    });
  }
  for (auto& p : players) p.join();
  renderer.join();
  EXPECT_EQ(instrument_.activeVoiceCount(), 0);
}

TEST_F(SfzInstrumentTest, OutOfRangeNotesAreIgnoredAndRenderingBeforePrepareIsSilent) {
  writeWav(dir_ / "a.wav", sine(440, 44100, 0.5));
  writeText(dir_ / "a.sfz", "<region> sample=a.wav");
  ASSERT_TRUE(instrument_.loadInstrument(dir_ / "a.sfz").ok);
  // Filled with ones, so that silence has to be written by the render call and cannot be left
  // over.
  std::vector<float> l(64, 1.0f), r(64, 1.0f);
  instrument_.startNote(60, 100, 0, audio::kNextBlock);
  instrument_.render(l.data(), r.data(), 64, {});
  EXPECT_EQ(peak(l, 0, 64), 0.0f);
  OfflineRenderer out(instrument_);
  for (int bad : {-1, 128, 1000}) {
    instrument_.startNote(bad, 100, 0, audio::kNextBlock);
    // The same bad number serves as a velocity here, with a key that is in range.
    instrument_.startNote(60, bad, 0, audio::kNextBlock);
    // Channels run from 0 to 15: -1 is tried as it stands, and for the two large values 16, the
    // first one past the end.
    instrument_.startNote(60, 100, bad < 0 ? bad : 16, audio::kNextBlock);
    instrument_.stopNote(bad, 0, audio::kNextBlock);
  }
  out.run(0.1);
  // The sample lasts 0.5 s and only 0.1 s was rendered, so a note wrongly accepted would still be
  // sounding. The count covers the note sent before the renderer existed as well.
  EXPECT_EQ(instrument_.activeVoiceCount(), 0);
}

TEST_F(SfzInstrumentTest, SixteenBitSamplesStaySixteenBitInMemory) {
  writeWav(dir_ / "s16.wav", sine(440, 44100, 1.0));
  WavSpec deep;
  deep.floatFormat = true;
  writeWav(dir_ / "f32.wav", sine(440, 44100, 1.0), deep);
  writeText(dir_ / "x.sfz", "<region> sample=s16.wav key=60\n<region> sample=f32.wav key=61\n");
  auto built = audio::sfz::buildProgram(dir_ / "x.sfz", {});
  ASSERT_TRUE(built.program) << built.error;
  const auto& samples = built.program->samples;
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_TRUE(samples[0].sixteenBit);
  // One second at 44100, with padding at both ends, at two bytes a sample; the float file below
  // takes four.
  EXPECT_EQ(samples[0].bytes(), (44100u + 2 * audio::sfz::kPadFrames) * 2);
  EXPECT_FALSE(samples[1].sixteenBit);
  EXPECT_EQ(samples[1].bytes(), (44100u + 2 * audio::sfz::kPadFrames) * 4);
}

// How another instrument format's reader builds a program: region by region on
// samples of its own, then indexed by key.
TEST(SfzProgram, AProgramBuiltRegionByRegionPlaysEachOnItsKeys) {
  constexpr std::int64_t kFrames = 48000;
  // The padding on both sides stays zero, since the vector clears its elements, and the tone is
  // copied in behind the front part.
  std::vector<float> storage(static_cast<std::size_t>(kFrames + 2 * audio::sfz::kPadFrames));
  const std::vector<float> tone = sine(440, 48000, 1.0);
  std::copy(tone.begin(), tone.end(), storage.begin() + audio::sfz::kPadFrames);
  audio::sfz::Sample sample;
  // A bare pointer to the start of the storage, front padding included. The vector must outlive
  // the program and must not be resized while anything plays from it.
  sample.pcmFloat = storage.data();
  sample.sixteenBit = false;
  // The length of the tone alone; the padding is not counted.
  sample.frames = kFrames;
  sample.sampleRate = 48000;

  audio::sfz::Program program;
  // Only the even keys from 40 to 78 get a region, so each odd key between them has none.
  for (int key = 40; key < 80; key += 2) {
    audio::sfz::RegionDesc d;
    d.lokey = d.hikey = key;
    d.pitchKeycenter = key;
    // -6.0206 dB is a factor of 10^(-6.0206 / 20) = 0.5, so key 62 should peak at half the level
    // of the others.
    d.volume = key == 62 ? -6.0206f : 0.0f;
    program.regions.push_back(audio::sfz::makeRegion(program, std::move(d), sample));
  }
  audio::sfz::indexRegions(program);
  ASSERT_EQ(program.descs.size(), program.regions.size());
  for (std::size_t i = 0; i < program.regions.size(); ++i) {
    // Each region points at its own description inside the program. The pointers must still hold
    // after twenty additions and the indexing, so the descriptions may not move as the container
    // grows.
    EXPECT_EQ(program.regions[i].d, &program.descs[i]);
  }

  audio::sfz::Engine engine(8);
  engine.prepare(48000, 256);
  // The engine is prepared and given the program before the first note is sent.
  engine.adopt(program);
  auto peakOf = [&](int key) {
    std::vector<float> left(4800), right(4800);
    engine.noteOn(program, key, 127, 0, -1, -1);
    engine.render(left.data(), right.data(), 4800, audio::InterpolationQuality::Default);
    // Ends the voice at once, so that the next key is measured without the rest of this one.
    engine.kill(&program);
    // The first half of the block is left out, so the peak comes from the steady tone.
    return peak(left, 2400, 4800);
  };
  EXPECT_NEAR(peakOf(60), 0.5f, 0.005f);
  EXPECT_EQ(peakOf(61), 0.0f);  // no region on it
  EXPECT_NEAR(peakOf(62), 0.25f, 0.005f);
}

// Real instruments' mappings, with silent WAVs written under their sample names.
class SfzFixtures : public SfzInstrumentTest {
 protected:
  // Works on a copy, because the tests write sample files next to the mapping.
  fs::path copyFixture(const std::string& name) {
    fs::copy(fs::path(QUOREL_SFZ_FIXTURES) / name, dir_ / name, fs::copy_options::recursive);
    return dir_ / name;
  }
  void writeSilentSamples(const std::deque<audio::sfz::RegionDesc>& regions) {
    std::set<std::string> done;
    for (const auto& region : regions) {
      // Many regions can share a sample; each file is written only the first time its path comes
      // up.
      if (!done.insert(region.sample).second) continue;
      fs::create_directories(fs::path(region.sample).parent_path());
      writeWav(region.sample, std::vector<float>(4410, 0.0f));
    }
  }
};

TEST_F(SfzFixtures, DirectBassLoadsWithBackslashedPaths) {
  fs::path folder = copyFixture("directbass");
  auto parsed = audio::sfz::parseSfzFile(folder / "DirectBass FREE.sfz", {});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  ASSERT_EQ(parsed.regions.size(), 232u);
  // The parsed path uses forward slashes and is joined to the mapping's folder, so it can be
  // opened as it is.
  EXPECT_EQ(parsed.regions[0].sample, (folder / "Samples/Bridge Neck/Main 2.wav").string());
  EXPECT_EQ(parsed.regions[0].lokey, 47);
  EXPECT_FLOAT_EQ(parsed.regions[0].volume, -16);

  // Parsing needs no samples but loading does: the same mapping that parsed above fails until the
  // silent files are written.
  EXPECT_FALSE(instrument_.loadInstrument(folder / "DirectBass FREE.sfz").ok);
  writeSilentSamples(parsed.regions);
  // Drops what the failed load logged; the same warnings from both loads would look like repeats
  // below.
  log_.clear();
  auto result = instrument_.loadInstrument(folder / "DirectBass FREE.sfz");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(instrument_.regionCount(), 232u);
  // sw_lokey and friends are warned once each.
  std::set<std::string> unique(log_.begin(), log_.end());
  // A set keeps one copy of each line, so equal sizes mean that no line was logged twice.
  EXPECT_EQ(unique.size(), log_.size());
}

TEST_F(SfzFixtures, PianoIn162ExpandsNestedDefinesAndIncludes) {
  fs::path folder = copyFixture("ivy-piano-in-162");
  std::vector<std::string> warnings;
  auto parsed = audio::sfz::parseSfzFile(folder / "Piano in 162.sfz",
                                         [&](std::string_view w) { warnings.emplace_back(w); });
  ASSERT_TRUE(parsed.ok) << parsed.error;
  // 2 microphones x 2 round robins x 5 dynamics x 88 keys, once with the
  // pedal up and once with it down: the player picks by controller 64.
  ASSERT_EQ(parsed.regions.size(), 2u * 2 * 5 * 88 * 2);
  // A region belongs to the pedal-down half when its range for controller 64 starts at 64 or
  // above. That is 1760 of the 3520 regions.
  const auto pedalDown = std::count_if(parsed.regions.begin(), parsed.regions.end(), [](const auto& r) {
    return std::any_of(r.ccRanges.begin(), r.ccRanges.end(),
                       [](const auto& range) { return range.cc == 64 && range.lo >= 64; });
  });
  EXPECT_EQ(pedalDown, 2 * 2 * 5 * 88);
  const auto& first = parsed.regions.front();
  EXPECT_EQ(first.sample,
            (folder / "Piano in 162 Samples/Close/PedalOffClose/01-PedalOffPianissimo1Close.flac")
                .string());
  EXPECT_EQ(first.lokey, 21);  // key 01 with note_offset=20
  // The two round robins split the random range at 0.5: the first region ends there, and the last
  // one, checked below, begins there.
  EXPECT_EQ(first.hirand, 0.5f);
  EXPECT_EQ(first.group, 1);
  EXPECT_EQ(first.notePolyphony, 1);
  EXPECT_EQ(parsed.regions.back().lorand, 0.5f);
  // Other warnings may appear; the test rejects only those whose text contains "cannot".
  for (const auto& w : warnings) EXPECT_EQ(w.find("cannot"), std::string::npos) << w;
}

}  // namespace
}  // namespace quorel::testing
