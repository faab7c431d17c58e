/*
 * Turns a .sfz file into flat regions, a sample file into mono doubles, and a stretch of those
 * into a frequency. A pitch test goes through them in that order: readSfz, then plays() and
 * sample() to choose a file, readWav, and strongestBetween, whose result cents() compares with
 * midiToHz(). The readers report a file they cannot open in what they return, a problems entry or
 * an empty Wav, so callers check before they index.
 */
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Reading the bundle's generated instruments back, independently of the
// generator's own code: a strict reader of the small SFZ dialect the bundle
// uses, a WAV reader and a pitch measurement.
namespace quorel::testing {

inline std::filesystem::path samplesDir() {
  return QUOREL_TEST_SAMPLES_DIR;
}

struct SfzRegion {
  std::map<std::string, std::string> opcodes;  // global, then group, then region values

  // Values have to start with an integer, as std::stoi throws on a note name such as c4.
  int number(const std::string& key, int fallback) const {
    auto it = opcodes.find(key);
    return it == opcodes.end() ? fallback : std::stoi(it->second);
  }
  int lowKey() const { return number("lokey", 0); }
  int highKey() const { return number("hikey", 127); }
  int lowVelocity() const { return number("lovel", 1); }
  int highVelocity() const { return number("hivel", 127); }
  int keyCenter() const { return number("pitch_keycenter", 60); }
  std::string sample() const {
    auto it = opcodes.find("sample");
    return it == opcodes.end() ? std::string() : it->second;
  }
  // Bounds are inclusive, so neighbouring regions must not share one: 1-63 and 64-127 cover the
  // velocities once.
  bool plays(int key, int velocity) const {
    return key >= lowKey() && key <= highKey() && velocity >= lowVelocity() &&
           velocity <= highVelocity();
  }
};

struct SfzFile {
  std::vector<SfzRegion> regions;
  std::vector<std::string> problems;  // anything outside the dialect
};

// Headers <global>, <group> and <region>; "key=value" opcodes from the set
// that common SFZ players all understand; "//" comments.
inline SfzFile readSfz(const std::filesystem::path& file) {
  static const std::set<std::string> known = {
      "sample",        "lokey",  "hikey",        "pitch_keycenter", "lovel",      "hivel",
      "ampeg_release", "volume", "amp_veltrack", "loop_mode",       "loop_start", "loop_end"};
  SfzFile sfz;
  std::ifstream in(file);
  if (!in) {
    sfz.problems.push_back("cannot open " + file.string());
    return sfz;
  }
  std::map<std::string, std::string> global, group, region;
  std::string header;
  // Stores a finished region when the next header or the end of the file comes; after another kind
  // of header it does nothing. Later copies overwrite earlier ones: hikey=60 in the group and
  // hikey=64 in the region leave 64. Only the region's own opcodes are cleared, as the group's
  // serve its next region too.
  auto closeRegion = [&] {
    if (header != "region") return;
    SfzRegion r;
    r.opcodes = global;
    for (const auto& [k, v] : group) r.opcodes[k] = v;
    for (const auto& [k, v] : region) r.opcodes[k] = v;
    sfz.regions.push_back(std::move(r));
    region.clear();
  };
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (auto comment = line.find("//"); comment != std::string::npos) line.resize(comment);
    std::istringstream words(line);
    // Blanks separate words, so a value cannot contain one: "sample=a b.wav" sets sample to a and
    // reports b.wav.
    for (std::string word; words >> word;) {
      if (word.front() == '<') {
        // Has to come before header changes, since closeRegion looks at the old one.
        closeRegion();
        header = word.substr(1, word.size() - 2);
        if (word.back() != '>' || (header != "global" && header != "group" && header != "region")) {
          sfz.problems.push_back("line " + std::to_string(number) + ": header " + word);
        }
        // Nothing carries over from the group before; the global opcodes stay.
        if (header == "group") group.clear();
        continue;
      }
      const auto equals = word.find('=');
      const std::string key = word.substr(0, equals);
      if (equals == std::string::npos || equals + 1 == word.size() || !known.count(key) ||
          header.empty()) {
        sfz.problems.push_back("line " + std::to_string(number) + ": " + word);
        continue;
      }
      auto& scope = header == "global" ? global : header == "group" ? group : region;
      scope[key] = word.substr(equals + 1);
    }
  }
  closeRegion();
  return sfz;
}

struct Wav {
  int sampleRate = 0;
  int channels = 0;
  std::vector<double> mono;  // channels averaged
  bool hasInstrument = false;
  int rootKey = -1;
};

inline Wav readWav(const std::filesystem::path& file) {
  Wav wav;
  SF_INFO info{};
  // unique_ptr does not call sf_close on null, so a failed open can simply return.
  std::unique_ptr<SNDFILE, decltype(&sf_close)> sf(sf_open(file.c_str(), SFM_READ, &info),
                                                   &sf_close);
  if (!sf) return wav;
  wav.sampleRate = info.samplerate;
  wav.channels = info.channels;
  std::vector<double> frames(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_double(sf.get(), frames.data(), info.frames);
  wav.mono.resize(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < wav.mono.size(); ++i) {
    double sum = 0.0;
    for (int c = 0; c < info.channels; ++c) sum += frames[i * info.channels + c];
    wav.mono[i] = sum / info.channels;
  }
  SF_INSTRUMENT instrument{};
  if (sf_command(sf.get(), SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE) {
    wav.hasInstrument = true;
    wav.rootKey = instrument.basenote;
  }
  return wav;
}

// Magnitude of one frequency in an already windowed stretch (Goertzel).
inline double magnitudeAt(const std::vector<double>& windowed, double hz, double sampleRate) {
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * hz / sampleRate);
  double s1 = 0.0, s2 = 0.0;
  for (double x : windowed) {
    const double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // Rounding can push the power just below zero, and sqrt would turn that into NaN.
  return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2));
}

struct Peak {
  double hz = 0.0;
  double magnitude = 0.0;
};

// The strongest frequency between low and high Hz in a Hann-windowed stretch
// of the signal: a scan, then a narrowing search around the best step.
inline Peak strongestBetween(const std::vector<double>& x, std::size_t start, std::size_t length,
                             double low, double high, double sampleRate) {
  // Clamped to the signal: a start past its end leaves nothing, and the result is 0 Hz with
  // magnitude 0.
  std::vector<double> windowed(std::min(length, x.size() - std::min(start, x.size())));
  for (std::size_t i = 0; i < windowed.size(); ++i) {
    windowed[i] = x[start + i] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / length));
  }
  constexpr int kSteps = 80;
  // Steps are equal ratios: over a band of two semitones, 200 cents, one is 2.5 cents.
  const double step = std::pow(high / low, 1.0 / kSteps);
  Peak best;
  for (int i = 0; i <= kSteps; ++i) {
    const double hz = low * std::pow(step, i);
    const double m = magnitudeAt(windowed, hz, sampleRate);
    if (m > best.magnitude) best = {hz, m};
  }
  double a = best.hz / step, b = best.hz * step;
  // Each round drops the outer third on the weaker side, so 40 rounds shrink the bracket by
  // (2/3)^40, about 1e-7. This relies on a single maximum between a and b, hence the scan first to
  // get within a step of it.
  for (int i = 0; i < 40; ++i) {
    const double m1 = a + (b - a) / 3.0, m2 = b - (b - a) / 3.0;
    if (magnitudeAt(windowed, m1, sampleRate) < magnitudeAt(windowed, m2, sampleRate)) {
      a = m1;
    } else {
      b = m2;
    }
  }
  best.hz = (a + b) / 2.0;
  best.magnitude = magnitudeAt(windowed, best.hz, sampleRate);
  return best;
}

inline double cents(double hz, double reference) {
  // Positive when hz is sharp: 441 against 440 Hz gives 3.9.
  return 1200.0 * std::log2(hz / reference);
}
inline double midiToHz(int note) {
  // 12.0 keeps the division from truncating: note 60 gives 440 * 2^(-0.75) = 261.6 Hz.
  return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

}  // namespace quorel::testing
