// quorel script --render: a script's notes land in the WAV file on the sample
// of their time.

#include "host/cli/script_render.h"

#include <sstream>

#include "audio_test_support.h"

namespace quorel::testing {
namespace {

// Notes of one play call start 25 ms apart in the order they are listed, and a note without a
// region still takes its turn. At 48000 frames a second, the call at 1.5 s puts key 64 on frame
// 72000 and key 67, two turns later, on 72000 + 2 × 1200 = 74400. The call at 2.0 s spends its
// first turn on the silent key 60, so key 64 lands on 96000 + 1200 = 97200.
TEST(ScriptRender, StrummedNotesLandOnTheSampleOfTheirTime) {
  TempDir dir;
  const auto samples = dir / "bundle" / "Samples";
  writeWav(samples / "short.wav", dc(0.5f, 0.2));
  // One note on each side; key 60 has no region.
  writeText(samples / "guitar-acoustic.sfz",
            "<region> sample=short.wav key=64 pan=-100\n"
            "<region> sample=short.wav key=67 pan=100\n");

  host::HostOptions options;
  options.paths.bundle = dir / "bundle";
  options.paths.caches = dir / "caches";
  options.paths.data = dir / "data";
  options.paths.config = dir / "config";
  host::AppHost app(options, host::TimeMode::Virtual);
  std::istringstream text(
      R"({"at": 0, "plugin": "QuorelPlayback", "method": "initPlayer"})"
      "\n"
      R"({"at": 0, "plugin": "QuorelPlayback", "method": "loadSounds", "options": {"sound": "guitar-acoustic"}})"
      "\n"
      R"({"at": 1.5, "plugin": "QuorelPlayback", "method": "play", "options": {"notes": [64, 60, 67], "stopAllSounds": true}})"
      "\n"
      R"({"at": 2.0, "plugin": "QuorelPlayback", "method": "play", "options": {"notes": [60, 64], "stopAllSounds": true}})"
      "\n");
  const host::Script script = host::parseScript(text);
  std::ostringstream transcript, errors;
  host::ScriptRunner::Settings settings;
  // The last call is at 2.0 s, so the file runs to 2.5 s, which is 120000 frames.
  settings.tail = 0.5;
  host::ScriptRunner runner(app, transcript, settings);
  ASSERT_EQ(host::renderScript(app, runner, script, settings, dir / "out.wav", errors), 0)
      << errors.str();

  const Wav wav = readWav(dir / "out.wav");
  EXPECT_EQ(wav.left.size(), 120000u) << "until the tail after the last call";
  EXPECT_EQ(firstSound(wav.left, 0), 72000u);      // 1.5 s, first of the strum
  EXPECT_EQ(firstSound(wav.right, 0), 74400u);     // 1.55 s, third
  EXPECT_EQ(firstSound(wav.left, 90000), 97200u);  // 2.025 s, second
  // The search starts at 1.8 s, past the only note on the right; the second call has no key 67, so
  // that side stays silent to the end.
  EXPECT_EQ(firstSound(wav.right, 86400), std::nullopt);
}

TEST(ScriptRender, AnUnwritableFileIsSaidAndNothingRuns) {
  TempDir dir;
  host::HostOptions options;
  options.paths.bundle = dir / "bundle";
  host::AppHost app(options, host::TimeMode::Virtual);
  std::ostringstream transcript, errors;
  host::ScriptRunner runner(app, transcript, {});
  // Nothing creates the folder "missing", so the file cannot be opened. The empty transcript then
  // shows that the output is tried before a call runs.
  EXPECT_EQ(host::renderScript(app, runner, {}, {}, dir / "missing" / "out.wav", errors), 2);
  EXPECT_NE(errors.str().find("out.wav"), std::string::npos);
  EXPECT_TRUE(transcript.str().empty());
}

TEST(ScriptRender, ARenderLongerThanAWavFileHoldsIsRefusedBeforeAnythingRuns) {
  TempDir dir;
  host::HostOptions options;
  options.paths.bundle = dir / "bundle";
  host::AppHost app(options, host::TimeMode::Virtual);
  // A billion seconds at 48000 frames each is 4.8e13 frames, far past what the 32-bit sizes in a
  // WAV header can count.
  std::istringstream text(R"({"at": 1e9, "plugin": "QuorelPlayback", "method": "initPlayer"})");
  std::ostringstream transcript, errors;
  host::ScriptRunner runner(app, transcript, {});
  EXPECT_EQ(host::renderScript(app, runner, host::parseScript(text), {}, dir / "out.wav", errors),
            2);
  EXPECT_NE(errors.str().find("longer than a WAV file can hold"), std::string::npos)
      << errors.str();
  // The refusal must also come before the output is created, or an empty file would be left
  // behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
  EXPECT_TRUE(transcript.str().empty());
}

}  // namespace
}  // namespace quorel::testing
