/*
 * Stores the log sink, options and envelope settings it is given, but makes no sound from them.
 * Loading reports failure without touching the path, notes are ignored and the counts stay at
 * zero, while the envelope getters return what was last set.
 */
#include "platform/audio/sfz/sfz_instrument.h"

#include <algorithm>
#include <atomic>

// A silent placeholder until the sampler lands: it accepts every operation and
// renders silence.
namespace quorel::audio {

struct SfzInstrument::Impl {
  LogSink log;
  Options options;
  // Separate atomics, so setters and getters may run on different threads; a reader may still see
  // a new attack beside an old release.
  std::atomic<float> attack{0.0f}, sustain{1.0f}, release{0.0f};
};

SfzInstrument::SfzInstrument(LogSink log) : SfzInstrument(std::move(log), Options{}) {}

SfzInstrument::SfzInstrument(LogSink log, Options options) : impl_(std::make_unique<Impl>()) {
  impl_->log = std::move(log);
  impl_->options = options;
}
SfzInstrument::~SfzInstrument() = default;

SfzInstrument::LoadResult SfzInstrument::loadInstrument(const std::filesystem::path& sfzFile) {
  return {false, sfzFile.string() + ": the sampler is not built yet"};
}
void SfzInstrument::setAttackDuration(float seconds) { impl_->attack = seconds; }
void SfzInstrument::setSustainLevel(float level) { impl_->sustain = level; }
void SfzInstrument::setReleaseDuration(float seconds) { impl_->release = seconds; }
float SfzInstrument::attackDuration() const { return impl_->attack; }
float SfzInstrument::sustainLevel() const { return impl_->sustain; }
float SfzInstrument::releaseDuration() const { return impl_->release; }
void SfzInstrument::setInterpolation(InterpolationQuality quality) { impl_->options.quality = quality; }
void SfzInstrument::play(int, int, int) {}
void SfzInstrument::stop(int, int) {}
int SfzInstrument::activeVoiceCount() const { return 0; }
std::size_t SfzInstrument::regionCount() const { return 0; }
void SfzInstrument::prepare(const RenderFormat&) {}
void SfzInstrument::render(float* left, float* right, std::uint32_t frames) noexcept {
  // Both buffers are overwritten in full, since whatever they held before would otherwise be
  // heard.
  std::fill(left, left + frames, 0.0f);
  std::fill(right, right + frames, 0.0f);
}

}  // namespace quorel::audio
