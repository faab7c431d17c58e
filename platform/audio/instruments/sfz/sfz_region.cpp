#include "platform/audio/instruments/sfz/sfz_region.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

namespace quorel::audio::sfz {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Numbers in real files come with stray text ("0.5s", "100%"): the leading
// number counts, anything without one is refused.
bool parseDouble(std::string_view text, double& out) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ptr == text.data()) return false;
  if (ec == std::errc::result_out_of_range)
    v = (!text.empty() && text.front() == '-') ? -1e300 : 1e300;
  if (!std::isfinite(v)) return false;
  out = v;
  return true;
}

bool parseFloat(std::string_view text, float& out, double lo, double hi) {
  double v;
  if (!parseDouble(text, v)) return false;
  out = static_cast<float>(std::clamp(v, lo, hi));
  return true;
}

bool parseInt(std::string_view text, std::int64_t& out, double lo, double hi) {
  double v;
  if (!parseDouble(text, v)) return false;
  out = static_cast<std::int64_t>(std::llround(std::clamp(v, lo, hi)));
  return true;
}

bool parseSmallInt(std::string_view text, int& out, int lo, int hi) {
  std::int64_t v;
  if (!parseInt(text, v, lo, hi)) return false;
  out = static_cast<int>(v);
  return true;
}

// Keys come as numbers or note names; -1 is a key no note reaches.
bool parseKey(std::string_view text, int& out) {
  int note = parseNote(text);
  if (note >= 0) {
    out = note;
    return true;
  }
  text = trim(text);
  if (text.empty() || !((text.front() >= '0' && text.front() <= '9') || text.front() == '-' ||
                        text.front() == '+')) {
    return false;
  }
  return parseSmallInt(text, out, -1, 127);
}

constexpr double kMaxFrames = 1e15;
constexpr double kMaxSeconds = 1e5;

using Setter = bool (*)(RegionDesc&, std::string_view);

const std::unordered_map<std::string_view, Setter>& setters() {
  static const std::unordered_map<std::string_view, Setter> table = {
      {"sample", [](RegionDesc& r, std::string_view v) { r.sample = std::string(trim(v)); return true; }},
      {"lokey", [](RegionDesc& r, std::string_view v) { return parseKey(v, r.lokey); }},
      {"hikey", [](RegionDesc& r, std::string_view v) { return parseKey(v, r.hikey); }},
      {"key",
       [](RegionDesc& r, std::string_view v) {
         int k;
         if (!parseKey(v, k)) return false;
         r.lokey = r.hikey = r.pitchKeycenter = k;
         return true;
       }},
      {"lovel", [](RegionDesc& r, std::string_view v) { return parseSmallInt(v, r.lovel, 0, 127); }},
      {"hivel", [](RegionDesc& r, std::string_view v) { return parseSmallInt(v, r.hivel, 0, 127); }},
      {"lorand", [](RegionDesc& r, std::string_view v) { return parseFloat(v, r.lorand, 0, 1); }},
      {"hirand", [](RegionDesc& r, std::string_view v) { return parseFloat(v, r.hirand, 0, 1); }},
      {"seq_length",
       [](RegionDesc& r, std::string_view v) { return parseSmallInt(v, r.seqLength, 1, 100000); }},
      {"seq_position",
       [](RegionDesc& r, std::string_view v) { return parseSmallInt(v, r.seqPosition, 1, 100000); }},
      {"trigger",
       [](RegionDesc& r, std::string_view v) {
         v = trim(v);
         if (v == "attack" || v == "first" || v == "legato") {
           r.trigger = Trigger::Attack;
         } else if (v == "release" || v == "release_key") {
           r.trigger = Trigger::Release;
         } else {
           return false;
         }
         return true;
       }},
      {"pitch_keycenter",
       [](RegionDesc& r, std::string_view v) {
         if (trim(v) == "sample") {
           r.pitchKeycenter = -1;
           return true;
         }
         return parseKey(v, r.pitchKeycenter);
       }},
      {"pitch_keytrack",
       [](RegionDesc& r, std::string_view v) { return parseFloat(v, r.pitchKeytrack, -1200, 1200); }},
      {"transpose",
       [](RegionDesc& r, std::string_view v) { return parseSmallInt(v, r.transpose, -127, 127); }},
      {"tune", [](RegionDesc& r, std::string_view v) { return parseFloat(v, r.tune, -9600, 9600); }},
      {"volume", [](RegionDesc& r, std::string_view v) { return parseFloat(v, r.volume, -144, 48); }},
      {"amplitude",
       [](RegionDesc& r, std::string_view v) { return parseFloat(v, r.amplitude, 0, 10000); }},
      {"pan", [](RegionDesc& r, std::string_view v) { return parseFloat(v, r.pan, -100, 100); }},
      {"amp_veltrack",
       [](RegionDesc& r, std::string_view v) { return parseFloat(v, r.ampVeltrack, -100, 100); }},
      {"ampeg_delay",
       [](RegionDesc& r, std::string_view v) { return parseFloat(v, r.ampegDelay, 0, kMaxSeconds); }},
      {"ampeg_attack",
       [](RegionDesc& r, std::string_view v) { return parseFloat(v, r.ampegAttack, 0, kMaxSeconds); }},
      {"ampeg_hold",
       [](RegionDesc& r, std::string_view v) { return parseFloat(v, r.ampegHold, 0, kMaxSeconds); }},
      {"ampeg_decay",
       [](RegionDesc& r, std::string_view v) { return parseFloat(v, r.ampegDecay, 0, kMaxSeconds); }},
      {"ampeg_sustain",
       [](RegionDesc& r, std::string_view v) { return parseFloat(v, r.ampegSustain, 0, 100); }},
      {"ampeg_release",
       [](RegionDesc& r, std::string_view v) { return parseFloat(v, r.ampegRelease, 0, kMaxSeconds); }},
      {"offset", [](RegionDesc& r, std::string_view v) { return parseInt(v, r.offset, 0, kMaxFrames); }},
      {"end", [](RegionDesc& r, std::string_view v) { return parseInt(v, r.end, -1, kMaxFrames); }},
      {"loop_mode",
       [](RegionDesc& r, std::string_view v) {
         v = trim(v);
         if (v == "no_loop") {
           r.loopMode = LoopMode::NoLoop;
         } else if (v == "one_shot") {
           r.loopMode = LoopMode::OneShot;
         } else if (v == "loop_continuous") {
           r.loopMode = LoopMode::LoopContinuous;
         } else if (v == "loop_sustain") {
           r.loopMode = LoopMode::LoopSustain;
         } else {
           return false;
         }
         return true;
       }},
      {"loop_start",
       [](RegionDesc& r, std::string_view v) { return parseInt(v, r.loopStart, 0, kMaxFrames); }},
      {"loop_end",
       [](RegionDesc& r, std::string_view v) { return parseInt(v, r.loopEnd, 0, kMaxFrames); }},
      {"group", [](RegionDesc& r, std::string_view v) { return parseInt(v, r.group, -1e15, 1e15); }},
      {"off_by", [](RegionDesc& r, std::string_view v) { return parseInt(v, r.offBy, -1e15, 1e15); }},
      {"off_mode",
       [](RegionDesc& r, std::string_view v) {
         v = trim(v);
         if (v == "fast") {
           r.offMode = OffMode::Fast;
         } else if (v == "normal") {
           r.offMode = OffMode::Normal;
         } else if (v == "time") {
           r.offMode = OffMode::Time;
         } else {
           return false;
         }
         return true;
       }},
      {"off_time",
       [](RegionDesc& r, std::string_view v) { return parseFloat(v, r.offTime, 0, kMaxSeconds); }},
      {"polyphony",
       [](RegionDesc& r, std::string_view v) { return parseSmallInt(v, r.polyphony, 0, 100000); }},
      {"note_polyphony",
       [](RegionDesc& r, std::string_view v) {
         return parseSmallInt(v, r.notePolyphony, 0, 100000);
       }},
  };
  return table;
}

// Older spellings that real instruments still use.
std::string_view canonicalName(std::string_view name) {
  if (name == "loopmode") return "loop_mode";
  if (name == "loopstart") return "loop_start";
  if (name == "loopend") return "loop_end";
  if (name == "offby") return "off_by";
  if (name == "polyphony_group") return "group";
  return name;
}

}  // namespace

// "locc64" and "hicc64": the controller number follows the name.
bool ccOpcode(std::string_view name, bool& low, int& cc) {
  if (name.size() < 5 || !(name.starts_with("locc") || name.starts_with("hicc"))) return false;
  low = name[0] == 'l';
  auto [ptr, ec] = std::from_chars(name.data() + 4, name.data() + name.size(), cc);
  return ec == std::errc() && ptr == name.data() + name.size() && cc >= 0 && cc < 512;
}

ApplyResult applyOpcode(RegionDesc& region, std::string_view name, std::string_view value) {
  bool low;
  int cc;
  if (ccOpcode(name, low, cc)) {
    int v;
    if (!parseSmallInt(value, v, 0, 127)) return ApplyResult::BadValue;
    auto it = std::find_if(region.ccRanges.begin(), region.ccRanges.end(),
                           [cc](const auto& r) { return r.cc == cc; });
    if (it == region.ccRanges.end()) it = region.ccRanges.insert(it, {cc, 0, 127});
    (low ? it->lo : it->hi) = v;
    return ApplyResult::Applied;
  }
  const auto& table = setters();
  auto it = table.find(canonicalName(name));
  if (it == table.end()) return ApplyResult::Unknown;
  return it->second(region, value) ? ApplyResult::Applied : ApplyResult::BadValue;
}

bool parseNumber(std::string_view text, double& out) {
  return parseDouble(text, out);
}

int parseNote(std::string_view text) {
  text = trim(text);
  if (text.empty()) return -1;
  char c = text.front();
  if ((c >= '0' && c <= '9') || c == '-' || c == '+') {
    std::int64_t v;
    if (!parseInt(text, v, -1e9, 1e9) || v < 0 || v > 127) return -1;
    return static_cast<int>(v);
  }
  static constexpr int kSemitones[] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
  c = static_cast<char>(c | 0x20);
  if (c < 'a' || c > 'g') return -1;
  int semitone = kSemitones[c - 'a'];
  text.remove_prefix(1);
  if (!text.empty() && text.front() == '#') {
    ++semitone;
    text.remove_prefix(1);
  } else if (!text.empty() && text.front() == 'b') {
    --semitone;
    text.remove_prefix(1);
  }
  int octave = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), octave);
  if (ec != std::errc() || ptr != text.data() + text.size()) return -1;
  if (octave < -1 || octave > 9) return -1;
  int note = (octave + 1) * 12 + semitone;
  return note >= 0 && note <= 127 ? note : -1;
}

}  // namespace quorel::audio::sfz
