/*
 * Converts floating-point samples to 16-bit PCM and passes them to the shared WAV writer, whose
 * error text goes back to the caller.
 */
#include "wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp.h"
#include "tools/audio/wav_writer.h"

namespace quorel::instruments {

std::string writeWav(const std::filesystem::path& file, const std::vector<double>& samples,
                     int rootKey) {
  std::vector<std::int16_t> pcm(samples.size());
  std::transform(samples.begin(), samples.end(), pcm.begin(), [](double x) {
    // Clamping before scaling keeps the result within plus or minus 32767, so the narrowing cast
    // cannot overflow; 0.5 gives 16384.
    return static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0, 1.0) * 32767.0));
  });
  audio::WavLayout layout;
  layout.sampleRate = static_cast<int>(kSampleRate);
  layout.rootKey = rootKey;
  layout.keyLow = layout.keyHigh = rootKey;
  layout.velocityLow = 1;
  return audio::writeWavFile(file, pcm, layout).error();
}

}  // namespace quorel::instruments
