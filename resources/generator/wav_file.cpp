#include "wav_file.h"

#include <sndfile.h>

#include <algorithm>
#include <memory>

#include "dsp.h"

namespace quorel::instruments {

std::string writeWav(const std::filesystem::path& file, const std::vector<double>& samples,
                     int rootKey) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(kSampleRate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  std::unique_ptr<SNDFILE, decltype(&sf_close)> sf(sf_open(file.c_str(), SFM_WRITE, &info),
                                                   &sf_close);
  if (!sf) return file.string() + ": " + sf_strerror(nullptr);

  // The chunk has to be set before the first sample is written.
  SF_INSTRUMENT instrument{};
  instrument.basenote = static_cast<char>(rootKey);
  instrument.key_lo = static_cast<char>(rootKey);
  instrument.key_hi = static_cast<char>(rootKey);
  instrument.velocity_lo = 1;
  instrument.velocity_hi = 127;
  instrument.loop_count = 0;
  if (sf_command(sf.get(), SFC_SET_INSTRUMENT, &instrument, sizeof instrument) != SF_TRUE) {
    return file.string() + ": cannot store the sampler chunk";
  }

  std::vector<short> pcm(samples.size());
  std::transform(samples.begin(), samples.end(), pcm.begin(), [](double x) {
    return static_cast<short>(std::lround(std::clamp(x, -1.0, 1.0) * 32767.0));
  });
  const auto frames = static_cast<sf_count_t>(pcm.size());
  if (sf_write_short(sf.get(), pcm.data(), frames) != frames) {
    return file.string() + ": " + sf_strerror(sf.get());
  }
  return {};
}

}  // namespace quorel::instruments
