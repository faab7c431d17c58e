#include "sfz_test_util.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "tools/audio/wav_writer.h"

namespace quorel::testing {

void writeWav(const std::filesystem::path& file, const std::vector<float>& frames,
              const WavSpec& spec) {
  audio::WavLayout layout;
  layout.channels = spec.channels;
  layout.sampleRate = spec.sampleRate;
  layout.floatSamples = spec.floatFormat;
  if (spec.rootKey >= 0) layout.rootKey = spec.rootKey;
  if (spec.loopStart >= 0) {
    layout.loopStart = spec.loopStart;
    layout.loopEnd = spec.loopEnd;
  }
  if (auto error = audio::writeWavFile(file, frames, layout); !error.ok()) {
    throw std::runtime_error(error.error());
  }
}

std::vector<float> sine(double frequency, int sampleRate, double seconds, double amplitude) {
  std::vector<float> out(static_cast<std::size_t>(seconds * sampleRate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<float>(
        amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / sampleRate));
  }
  return out;
}

void writeText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

OfflineRenderer::OfflineRenderer(audio::Instrument& instrument, double sampleRate,
                                 std::uint32_t block)
    : instrument_(instrument), block_(block) {
  out_.sampleRate = sampleRate;
  instrument_.prepare({sampleRate, block});
}

void OfflineRenderer::run(double seconds) {
  std::size_t frames = static_cast<std::size_t>(std::llround(seconds * out_.sampleRate));
  std::vector<float> l(block_), r(block_);
  while (frames > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(frames, block_));
    instrument_.render(l.data(), r.data(), n, audio::BlockTime::offline(frame(), out_.sampleRate));
    out_.left.insert(out_.left.end(), l.begin(), l.begin() + n);
    out_.right.insert(out_.right.end(), r.begin(), r.begin() + n);
    frames -= n;
  }
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
  to = std::min(to, x.size());
  if (to <= from) return 0;
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

float peak(const std::vector<float>& x, std::size_t from, std::size_t to) {
  float p = 0;
  for (std::size_t i = from; i < std::min(to, x.size()); ++i) p = std::max(p, std::abs(x[i]));
  return p;
}

double frequency(const std::vector<float>& x, std::size_t from, std::size_t to, double rate) {
  to = std::min(to, x.size());
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * rate / (last - first);
}

float largestStep(const std::vector<float>& x, std::size_t from, std::size_t to) {
  float m = 0;
  for (std::size_t i = from + 1; i < std::min(to, x.size()); ++i)
    m = std::max(m, std::abs(x[i] - x[i - 1]));
  return m;
}

std::size_t lastAbove(const std::vector<float>& x, float threshold) {
  for (std::size_t i = x.size(); i-- > 0;) {
    if (std::abs(x[i]) > threshold) return i;
  }
  return 0;
}

}  // namespace quorel::testing
