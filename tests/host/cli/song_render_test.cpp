// quorel render: a song as the app plays it, in a WAV file from its first beat,
// its clicks and notes on their samples across the loop seam.

#include <sstream>

#include "audio_test_support.h"
#include "host/cli/render_song.h"
#include "midi_bytes.h"
#include "platform/audio/output/peak_limiter.h"

namespace quorel::testing {
namespace {

// Frames where the signal rises from below `threshold`.
std::vector<std::size_t> onsets(const std::vector<short>& channel, int threshold = 300) {
  std::vector<std::size_t> found;
  for (std::size_t f = 0; f < channel.size(); ++f) {
    const int before = f > 0 ? std::abs(channel[f - 1]) : 0;
    if (before < threshold && std::abs(channel[f]) >= threshold) found.push_back(f);
  }
  return found;
}

class SongRender : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto samples = dir / "bundle" / "Samples";
    writeWav(samples / "click-track" / "C4.wav", dc(0.5f, 0.1), 60);
    writeWav(samples / "click-track" / "C3.wav", dc(0.25f, 0.1), 48);
    writeWav(samples / "short.wav", dc(0.5f, 0.05));
    // The song's notes sound on the right only; the clicks sound on both sides.
    writeText(samples / "piano.sfz",
              "<region> sample=short.wav amp_veltrack=0 pitch_keytrack=0 pan=100\n");
    options.paths.bundle = dir / "bundle";
  }

  int render(host::SongRenderRequest request) {
    request.out = dir / "out.wav";
    return host::renderSong(options, request, errors);
  }
  void writeSong(const std::string& bytes) { std::ofstream(song, std::ios::binary) << bytes; }

  TempDir dir;
  std::filesystem::path song = dir / "song.mid";
  host::HostOptions options;
  std::ostringstream errors;
};

TEST_F(SongRender, ClicksAndNotesLandOnTheirSamplesFromTheFirstBeatAcrossTheLoopSeam) {
  // 10.7 beats at 120 BPM: a pass is 5.35 s, 256800 frames, ten clicks a pass.
  writeSong(MidiBytes().tempo(0, 120).note(0.25, 0.2, 60).note(3.5, 0.2, 62).endAt(10.7).bytes());
  host::SongRenderRequest request;
  request.song = song;
  request.click = true;
  request.lengthInBeats = 10.7;
  request.loops = 2;
  ASSERT_EQ(render(request), 0) << errors.str();

  const Wav wav = readWav(dir / "out.wav");
  EXPECT_EQ(wav.left.size(), 2u * 256800u + 48000u) << "two passes and a second to ring out";
  const auto clicks = onsets(wav.left);
  ASSERT_EQ(clicks.size(), 20u);
  for (std::size_t i = 0; i < clicks.size(); ++i) {
    EXPECT_EQ(clicks[i], (i / 10) * 256800 + (i % 10) * 24000) << "click " << i;
  }
  // The right side has the clicks and the notes: beats 0.25 and 3.5 of each
  // pass. A note fades in, so its onset is its first sample that is not silent.
  std::vector<std::size_t> notes;
  for (std::size_t frame : onsets(wav.right, 1)) {
    if (std::find(clicks.begin(), clicks.end(), frame) == clicks.end()) notes.push_back(frame);
  }
  EXPECT_EQ(notes, (std::vector<std::size_t>{6000, 84000, 256800 + 6000, 256800 + 84000}));
}

TEST_F(SongRender, AllTracksPlaysTracksThatTheAppLeavesSilent) {
  // A format 1 file: the conductor track, a track without notes, then the notes.
  const std::string conductor = std::string("\x00\xFF\x51\x03\x07\xA1\x20\x00\xFF\x2F\x00", 11);
  const std::string program = std::string("\x00\xC0\x05\x00\xFF\x2F\x00", 7);
  const std::string notes = std::string("\x00\x90\x3C\x64\x83\x60\x80\x3C\x00\x00\xFF\x2F\x00", 13);
  auto chunk = [](const std::string& body) {
    const auto n = body.size();
    return std::string("MTrk") + static_cast<char>(n >> 24) + static_cast<char>(n >> 16) +
           static_cast<char>(n >> 8) + static_cast<char>(n) + body;
  };
  writeSong(std::string("MThd\0\0\0\6\0\1\0\3\1\xE0", 14) + chunk(conductor) + chunk(program) +
            chunk(notes));
  host::SongRenderRequest request;
  request.song = song;
  request.lengthInBeats = 2;

  ASSERT_EQ(render(request), 0) << errors.str();
  EXPECT_EQ(firstSound(readWav(dir / "out.wav").right, 0), std::nullopt);
  EXPECT_NE(errors.str().find("--all-tracks"), std::string::npos) << errors.str();

  request.allTracks = true;
  ASSERT_EQ(render(request), 0);
  EXPECT_EQ(firstSound(readWav(dir / "out.wav").right, 0), 0u);
}

// Eight notes at once sum past full scale: the file turns them down to the
// limiter's ceiling instead of clipping them. One note, below the ceiling, is
// written as the engine rendered it.
TEST_F(SongRender, ADenseChordIsTurnedDownToTheCeilingNeverClippedAndOneNoteKeepsItsLevel) {
  host::SongRenderRequest request;
  request.song = song;
  request.lengthInBeats = 2;
  auto peakOf = [this, &request](int notes) {
    MidiBytes bytes;
    bytes.tempo(0, 120);
    for (int i = 0; i < notes; ++i) bytes.note(0.5, 1.0, 60 + i);
    writeSong(bytes.endAt(2).bytes());
    errors.str("");
    EXPECT_EQ(render(request), 0) << errors.str();
    const FloatWav wav = readFloatWav(dir / "out.wav");
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    float peak = 0.0f;
    for (float sample : wav.right) peak = std::max(peak, std::abs(sample));
    return peak;
  };
  // One note, the sample's 0.5 at the master level of 0.9: below the ceiling,
  // so the limiter leaves it alone and says nothing.
  const float one = peakOf(1);
  EXPECT_GT(one, 0.4f);
  EXPECT_LT(one, audio::PeakLimiter::kCeiling);
  EXPECT_TRUE(errors.str().empty()) << errors.str();

  const float eight = peakOf(8);
  EXPECT_LE(eight, audio::PeakLimiter::kCeiling + 1e-6f) << "no sample at full scale";
  EXPECT_GT(eight, audio::PeakLimiter::kCeiling - 1e-3f) << "turned down to the ceiling, no more";
  EXPECT_NE(errors.str().find("limiter turned it down by up to"), std::string::npos)
      << errors.str();
}

TEST_F(SongRender, ASoundTheBundleDoesNotHaveIsRefusedNamingTheSoundsItHas) {
  writeText(dir / "bundle" / "Samples" / "guitar.sfz", "<region> sample=short.wav\n");
  writeSong(MidiBytes().tempo(0, 120).note(0, 1, 60).endAt(2).bytes());
  host::SongRenderRequest request;
  request.song = song;
  request.sound = "NOSUCH";
  EXPECT_EQ(render(request), 1);
  EXPECT_NE(errors.str().find("no sound named \"NOSUCH\""), std::string::npos) << errors.str();
  EXPECT_NE(errors.str().find("guitar, piano"), std::string::npos) << errors.str();
  EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
  EXPECT_EQ(host::soundsInBundle(dir / "bundle" / "Samples"),
            (std::vector<std::string>{"guitar", "piano"}));
}

TEST_F(SongRender, WhatTheLoaderSaysGoesToStandardErrorAndASoundWithNothingToPlayIsRefused) {
  const auto samples = dir / "bundle" / "Samples";
  writeText(samples / "odd.sfz", "<region> sample=short.wav no_such_opcode=1\n");
  writeText(samples / "hollow.sfz", "// no region\n");
  writeSong(MidiBytes().tempo(0, 120).note(0, 1, 60).endAt(2).bytes());
  host::SongRenderRequest request;
  request.song = song;
  request.sound = "odd";
  EXPECT_EQ(render(request), 0) << errors.str();
  EXPECT_NE(errors.str().find("no_such_opcode"), std::string::npos) << errors.str();
  EXPECT_EQ(errors.str().find("loadSoundsNative"), std::string::npos) << "the plugin's own steps";

  errors.str("");
  std::filesystem::remove(dir / "out.wav");
  request.sound = "hollow";
  EXPECT_EQ(render(request), 1);
  EXPECT_NE(errors.str().find("\"hollow\""), std::string::npos) << errors.str();
  EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

TEST_F(SongRender, AFileTheReaderRefusesIsSaidWithItsReasonAndNothingIsWritten) {
  writeSong("MThd garbage");
  host::SongRenderRequest request;
  request.song = song;
  EXPECT_EQ(render(request), 1);
  EXPECT_NE(errors.str().find("song.mid"), std::string::npos) << errors.str();
  EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

}  // namespace
}  // namespace quorel::testing
