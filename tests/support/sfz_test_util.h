#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/audio/instruments/sfz/sfz_instrument.h"

namespace quorel::testing {

struct WavSpec {
  int channels = 1;
  int sampleRate = 44100;
  bool floatFormat = false;                   // else 16-bit PCM
  int rootKey = -1;                           // written to the instrument chunk when >= 0
  std::int64_t loopStart = -1, loopEnd = -1;  // inclusive, written when >= 0
};

// Writes interleaved frames as a WAV file (with loop and root key when asked).
void writeWav(const std::filesystem::path& file, const std::vector<float>& frames,
              const WavSpec& spec = {});
std::vector<float> sine(double frequency, int sampleRate, double seconds, double amplitude = 0.5);
void writeText(const std::filesystem::path& file, const std::string& text);

// Renders an instrument offline at 48 kHz in blocks of 256 frames, on a
// timeline where clock time is the frame counter: a note stamped t seconds
// starts on frame t * rate.
struct Rendered {
  std::vector<float> left, right;
  double sampleRate = 48000;
};

class OfflineRenderer {
 public:
  explicit OfflineRenderer(audio::Instrument& instrument, double sampleRate = 48000,
                           std::uint32_t block = 256);
  // Renders `seconds` more audio and appends it.
  void run(double seconds);
  Rendered& out() { return out_; }
  std::size_t frame() const { return out_.left.size(); }
  // The clock time of the next frame to render.
  double now() const { return static_cast<double>(frame()) / out_.sampleRate; }

 private:
  audio::Instrument& instrument_;
  std::uint32_t block_;
  Rendered out_;
};

double rms(const std::vector<float>& x, std::size_t from, std::size_t to);
float peak(const std::vector<float>& x, std::size_t from, std::size_t to);
// Frequency from the rising zero crossings between two frames.
double frequency(const std::vector<float>& x, std::size_t from, std::size_t to, double rate);
// The largest difference between neighbouring samples: a click shows as a jump.
float largestStep(const std::vector<float>& x, std::size_t from, std::size_t to);
// The last frame whose magnitude exceeds the threshold, or 0.
std::size_t lastAbove(const std::vector<float>& x, float threshold);

}  // namespace quorel::testing
