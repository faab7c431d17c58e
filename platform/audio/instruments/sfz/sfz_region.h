#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::audio::sfz {

enum class Trigger : std::uint8_t { Attack, Release };
enum class LoopMode : std::uint8_t { Unset, NoLoop, OneShot, LoopContinuous, LoopSustain };
enum class OffMode : std::uint8_t { Fast, Normal, Time };

// One region as the SFZ text describes it, after header inheritance. Values
// keep the file's units (dB, percent, cents, seconds, sample frames).
struct RegionDesc {
  std::string sample;  // resolved path, empty when the region names none
  int lokey = 0, hikey = 127;
  int lovel = 0, hivel = 127;
  float lorand = 0.0f, hirand = 1.0f;
  int seqLength = 1, seqPosition = 1;
  Trigger trigger = Trigger::Attack;
  int pitchKeycenter = -1;  // -1: from the sample's own root key, else 60
  float pitchKeytrack = 100.0f;
  int transpose = 0;
  float tune = 0.0f;
  float volume = 0.0f;
  float amplitude = 100.0f;
  float pan = 0.0f;
  float ampVeltrack = 100.0f;
  float ampegDelay = 0.0f, ampegAttack = 0.0f, ampegHold = 0.0f, ampegDecay = 0.0f;
  float ampegSustain = 100.0f, ampegRelease = 0.001f;
  std::int64_t offset = 0;
  std::int64_t end = -1;  // last frame played, -1: to the end of the sample
  LoopMode loopMode = LoopMode::Unset;
  std::int64_t loopStart = -1, loopEnd = -1;  // -1: from the sample's own loop
  std::int64_t group = 0;
  std::int64_t offBy = 0;
  OffMode offMode = OffMode::Fast;
  float offTime = 0.006f;                // s, the fade of off_mode=time
  int polyphony = 0, notePolyphony = 0;  // 0: no limit
  // locc/hicc conditions: the region plays only while controller `cc` is in
  // [lo, hi]. Controllers keep their set_cc values here (no controller
  // input reaches the sampler), so the parser settles them once.
  struct CcRange {
    int cc, lo, hi;
  };
  std::vector<CcRange> ccRanges;
};

enum class ApplyResult { Applied, Unknown, BadValue };

// Sets one opcode on a region. `sample` paths are taken as they are; the
// parser resolves them beforehand.
ApplyResult applyOpcode(RegionDesc& region, std::string_view name, std::string_view value);

// The leading number of a value ("0.5", "100%", "-3dB"); false when none.
bool parseNumber(std::string_view text, double& out);

// A MIDI note from a number ("60") or a name ("c4", "c#4", "db4", "C-1"),
// with C4 = 60; -1 when it is neither or out of 0..127.
int parseNote(std::string_view text);

}  // namespace quorel::audio::sfz
