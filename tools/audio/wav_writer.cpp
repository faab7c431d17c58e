/*
 * Writes interleaved samples to a WAV file through libsndfile, with one template serving both the
 * float and the 16-bit overload. The file is opened, the optional sampler chunk is set, the
 * samples are written, and the file is closed explicitly so that a failure at that point is
 * reported too. Each failing step returns an outcome that begins with the path.
 */
#include "tools/audio/wav_writer.h"

#include <sndfile.h>

#include <memory>

namespace quorel::audio {
namespace {

using File = std::unique_ptr<SNDFILE, decltype(&sf_close)>;

// Opens the file and stores the sampler chunk, which has to come before the
// first sample.
Outcome open(const std::filesystem::path& path, const WavLayout& layout, File& file) {
  SF_INFO info{};
  info.samplerate = layout.sampleRate;
  info.channels = layout.channels;
  info.format = SF_FORMAT_WAV | (layout.floatSamples ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
  file.reset(sf_open(path.c_str(), SFM_WRITE, &info));
  // There is no handle to ask after a failed open, so the error text comes from libsndfile's
  // global state.
  if (!file) return Outcome::failed(path.string() + ": " + sf_strerror(nullptr));
  if (!layout.rootKey && !layout.loopStart) return Outcome::done();
  SF_INSTRUMENT instrument{};
  instrument.basenote = static_cast<char>(layout.rootKey.value_or(60));
  instrument.key_lo = static_cast<char>(layout.keyLow);
  instrument.key_hi = static_cast<char>(layout.keyHigh);
  instrument.velocity_lo = static_cast<char>(layout.velocityLow);
  instrument.velocity_hi = static_cast<char>(layout.velocityHigh);
  // A loop needs both ends; with a start alone the chunk is stored without one.
  if (layout.loopStart && layout.loopEnd) {
    instrument.loop_count = 1;
    instrument.loops[0].mode = SF_LOOP_FORWARD;
    instrument.loops[0].start = static_cast<unsigned>(*layout.loopStart);
    // The layout's end is the last frame played, while libsndfile expects the frame after it: a
    // loop over frames 100 to 199 is passed as 100 and 200.
    instrument.loops[0].end = static_cast<unsigned>(*layout.loopEnd + 1);
    instrument.loops[0].count = 0;
  }
  if (sf_command(file.get(), SFC_SET_INSTRUMENT, &instrument, sizeof instrument) != SF_TRUE) {
    return Outcome::failed(path.string() + ": cannot store the sampler chunk");
  }
  return Outcome::done();
}

template <class Sample, class Write>
Outcome write(const std::filesystem::path& path, std::span<const Sample> interleaved,
              const WavLayout& layout, Write writeItems) {
  // Has to come before the remainder below, which would divide by zero with no channels.
  if (layout.channels < 1) return Outcome::failed(path.string() + ": no channels");
  File file(nullptr, &sf_close);
  if (auto opened = open(path, layout, file); !opened.ok()) return opened;
  // Drops a trailing partial frame, since libsndfile takes whole frames: 7 stereo samples become
  // 6.
  const auto items = static_cast<sf_count_t>(
      interleaved.size() - interleaved.size() % static_cast<std::size_t>(layout.channels));
  if (writeItems(file.get(), interleaved.data(), items) != items) {
    return Outcome::failed(path.string() + ": " + sf_strerror(file.get()));
  }
  // Released first so the deleter does not close the handle a second time.
  if (sf_close(file.release()) != 0)
    return Outcome::failed(path.string() + ": could not be finished");
  return Outcome::done();
}

}  // namespace

Outcome writeWavFile(const std::filesystem::path& file, std::span<const float> interleaved,
                     const WavLayout& layout) {
  return write(file, interleaved, layout, &sf_write_float);
}

Outcome writeWavFile(const std::filesystem::path& file, std::span<const std::int16_t> interleaved,
                     const WavLayout& layout) {
  return write(file, interleaved, layout, &sf_write_short);
}

}  // namespace quorel::audio
