// quorel render: a song as the app plays it, in a WAV file from its first beat,
// its clicks and notes on their samples across the loop seam.

#include <sstream>

#include "audio_test_support.h"
#include "host/cli/render_song.h"
#include "host/cli/render_soundfont.h"
#include "midi_bytes.h"
#include "platform/audio/output/peak_limiter.h"
#include "soundfont_writer.h"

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

// quorel render --soundfont: the song as a General MIDI player plays it.
class SoundFontRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // A piano on 441 Hz and a kit on 1102.5 Hz, each a looped sine.
    SfBank bank;
    for (auto [bankNumber, hz] : {std::pair{0, 441.0}, std::pair{128, 1102.5}}) {
      SfSample sample;
      for (int i = 0; i < 22050; ++i)
        sample.frames.push_back(0.5f * std::sin(2 * M_PI * hz * i / 44100));
      sample.root = 69;
      sample.loopStart = 11025;
      sample.loopEnd = 22050 - 22050 % static_cast<int>(44100 / hz);
      const int index = static_cast<int>(bank.samples.size());
      bank.samples.push_back(sample);
      bank.instruments.push_back({"i", {{{{54, 1}, {53, index}}, {}}}});
      bank.presets.push_back(
          {"p" + std::to_string(bankNumber), 0, bankNumber, {{{{41, index}}, {}}}});
    }
    writeBankFile(dir / "bank.sf2", bank);
  }

  int render(const std::filesystem::path& bank) {
    return host::renderSoundFontSong({bank, song, dir / "out.wav", {}, false}, errors);
  }

  // Hz of a stretch of a channel, from its rising zero crossings.
  static double hz(const std::vector<short>& x, double from, double to) {
    std::vector<float> f(x.begin() + static_cast<std::ptrdiff_t>(from * kRate),
                         x.begin() + static_cast<std::ptrdiff_t>(to * kRate));
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = 1; i < f.size(); ++i) {
      if (f[i - 1] < 0 && f[i] >= 0) {
        const double t = static_cast<double>(i - 1) + f[i - 1] / (f[i - 1] - f[i]);
        if (first < 0) first = t;
        last = t;
        ++crossings;
      }
    }
    return crossings < 2 ? 0 : (crossings - 1) * kRate / (last - first);
  }

  TempDir dir;
  std::filesystem::path song = dir / "song.mid";
  std::ostringstream errors;
};

TEST_F(SoundFontRender, EachChannelPlaysItsProgramAndWhatTheBankLacksItsNearestSaidOnce) {
  // 120 BPM: a beat is 0.5 s.
  std::ofstream(song, std::ios::binary) << MidiBytes()
                                               .tempo(0, 120)
                                               .note(0, 0.8, 69, 100, 0)
                                               .note(1, 0.8, 69, 100, 9)
                                               .message(2, 0xC1, 40)
                                               .note(2, 0.8, 69, 100, 1)
                                               .note(3, 0.8, 69, 100, 1)
                                               .endAt(4)
                                               .bytes();
  ASSERT_EQ(render(dir / "bank.sf2"), 0) << errors.str();
  const Wav wav = readWav(dir / "out.wav");
  EXPECT_NEAR(hz(wav.left, 0.1, 0.35), 441, 1);
  EXPECT_NEAR(hz(wav.left, 0.6, 0.85), 1102.5, 1) << "channel 10 plays the kit";
  EXPECT_NEAR(hz(wav.left, 1.1, 1.35), 441, 1) << "program 40 plays the nearest the bank has";
  EXPECT_NEAR(hz(wav.left, 1.6, 1.85), 441, 1);
  // The voices ring out and the file ends once they are silent.
  EXPECT_GT(wav.left.size(), static_cast<std::size_t>(1.9 * kRate));
  EXPECT_LT(wav.left.size(), static_cast<std::size_t>(2.2 * kRate));
  const std::string said = errors.str();
  EXPECT_NE(said.find("lacks 1 preset"), std::string::npos) << said;
  EXPECT_NE(said.find("bank 0 program 40 (channel 2) plays \"p0\""), std::string::npos) << said;
  EXPECT_EQ(said.find("lacks"), said.rfind("lacks")) << said;
}

// The file's messages in its order, as a General MIDI device hears them: a
// key struck again and then let go on the same tick is let go, after its
// shortest length of 10 ms.
TEST_F(SoundFontRender, MessagesPlayInTheFilesOrder) {
  const std::string track = std::string("\x00\x90\x45\x64", 4) +      // on at 0
                            std::string("\x83\x60\x90\x45\x64", 5) +  // on again a beat later
                            std::string("\x00\x80\x45\x00", 4) +      // and off on that tick
                            std::string("\x83\x60\x80\x45\x00", 5) +  // off a beat later
                            std::string("\x00\xFF\x2F\x00", 4);
  std::string file = std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0MTrk", 18);
  for (int shift : {24, 16, 8, 0}) file.push_back(static_cast<char>(track.size() >> shift));
  std::ofstream(song, std::ios::binary) << file + track;
  ASSERT_EQ(render(dir / "bank.sf2"), 0) << errors.str();
  const Wav wav = readWav(dir / "out.wav");
  EXPECT_NEAR(hz(wav.left, 0.1, 0.45), 441, 1);
  const auto loudest =
      std::max_element(wav.left.begin() + static_cast<std::ptrdiff_t>(0.505 * kRate),
                       wav.left.begin() + static_cast<std::ptrdiff_t>(0.51 * kRate));
  EXPECT_GT(*loudest, 1000) << "struck again, it sounds its shortest length";
  for (std::size_t f = static_cast<std::size_t>(0.55 * kRate); f < wav.left.size(); ++f) {
    ASSERT_EQ(wav.left[f], 0) << "let go at " << static_cast<double>(f) / kRate << " s";
  }
}

// A scale/octave tuning in the file (A +50 cents on channel 1, the 1-byte
// real-time form) plays from its beat; a dump longer than the player reads is
// passed over.
TEST_F(SoundFontRender, ASystemExclusiveTuningInTheFilePlaysFromItsBeat) {
  std::vector<std::uint8_t> tuning = {0x7F, 0x7F, 0x08, 0x08, 0x00, 0x00, 0x01};
  for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
    tuning.push_back(pitchClass == 9 ? 64 + 50 : 64);
  std::ofstream(song, std::ios::binary) << MidiBytes()
                                               .tempo(0, 120)
                                               .note(0, 0.8, 69)
                                               .sysex(1, tuning)
                                               .sysex(1.5, std::vector<std::uint8_t>(100, 0x01))
                                               .note(2, 0.8, 69)
                                               .note(3, 0.8, 69, 100, 1)
                                               .endAt(4)
                                               .bytes();
  ASSERT_EQ(render(dir / "bank.sf2"), 0) << errors.str();
  const Wav wav = readWav(dir / "out.wav");
  EXPECT_NEAR(hz(wav.left, 0.1, 0.35), 441, 0.3);
  EXPECT_NEAR(hz(wav.left, 1.1, 1.35), 441 * std::exp2(50.0 / 1200), 0.3);
  EXPECT_NEAR(hz(wav.left, 1.6, 1.85), 441, 0.3) << "channel 2 is not in the mask";
}

TEST_F(SoundFontRender, AMissingOrBrokenBankIsRefusedWithItsReason) {
  std::ofstream(song, std::ios::binary) << MidiBytes().note(0, 1, 60).endAt(1).bytes();
  EXPECT_EQ(render(dir / "none.sf2"), 1);
  EXPECT_NE(errors.str().find("cannot open the bank"), std::string::npos) << errors.str();
  errors.str("");
  writeText(dir / "broken.sf2", "RIFF\x10\x00\x00\x00sfbk");
  EXPECT_EQ(render(dir / "broken.sf2"), 1);
  EXPECT_NE(errors.str().find("cannot read the bank"), std::string::npos) << errors.str();
  EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

}  // namespace
}  // namespace quorel::testing
