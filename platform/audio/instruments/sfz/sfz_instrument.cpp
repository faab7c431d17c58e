#include "platform/audio/instruments/sfz/sfz_instrument.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/audio/graph/denormals.h"
#include "platform/audio/instruments/sfz/sfz_engine.h"
#include "platform/audio/instruments/sfz/sfz_program.h"
#include "platform/audio/instruments/sfz/spsc_ring.h"

namespace quorel::audio {
namespace {

struct NoteEvent {
  enum class Kind : std::uint8_t { On, Off };
  Kind kind = Kind::On;
  std::uint8_t note = 0, velocity = 0, channel = 0;
  float attack = -1, sustain = -1, release = -1;  // instrument-wide overrides, -1 when unset
};

constexpr std::size_t kEventCapacity = 4096;

}  // namespace

// Threads meet here only through atomics and the event ring: play() and stop()
// take a producer-side mutex and push; render() pops without waiting. A new
// program arrives through `incoming`; the render thread fades the old one out
// and hands it back through `retired`, to be freed by the next caller that is
// not the render thread.
struct SfzInstrument::Impl {
  explicit Impl(LogSink sink, Options opts)
      : log(std::move(sink)), options(opts), engine(opts.maxVoices) {}

  ~Impl() {
    delete incoming.exchange(nullptr);
    delete retired.exchange(nullptr);
    delete fading;
    delete current;
  }

  void collectRetired() { delete retired.exchange(nullptr, std::memory_order_acq_rel); }

  // A full ring (the render thread stopped or starved) refuses new notes
  // while a quarter of it is still free for stops; a stop that still finds no
  // room is kept as a flag, so that no note is left hanging.
  void push(const NoteEvent& e) {
    std::lock_guard lock(producerMutex);
    if (e.kind == NoteEvent::Kind::On) {
      if (events.size() < kEventCapacity * 3 / 4) events.push(e);
      return;
    }
    if (!events.push(e)) {
      pendingStops[e.channel][e.note].store(true, std::memory_order_release);
      anyPendingStop.store(true, std::memory_order_release);
    }
  }

  // Render thread, at the start of each block.
  void takeIncoming() {
    if (!incoming.load(std::memory_order_acquire)) return;
    if (fading) {
      if (retired.load(std::memory_order_acquire)) return;  // wait until the last one is collected
      engine.kill(fading);
      retired.store(fading, std::memory_order_release);
      fading = nullptr;
    }
    sfz::Program* next = incoming.exchange(nullptr, std::memory_order_acq_rel);
    if (!next) return;
    engine.fadeOutAll();
    fading = current;
    current = next;
  }

  void retireFaded() {
    if (fading && !engine.uses(fading) && !retired.load(std::memory_order_acquire)) {
      retired.store(fading, std::memory_order_release);
      fading = nullptr;
    }
  }

  LogSink log;
  Options options;
  std::atomic<int> quality{static_cast<int>(InterpolationQuality::Default)};
  std::atomic<float> attack{0.0f}, sustain{1.0f}, release{0.0f};
  std::atomic<bool> attackSet{false}, sustainSet{false}, releaseSet{false};
  std::atomic<std::size_t> regions{0};
  std::atomic<int> activeVoices{0};

  std::mutex loadMutex;
  std::mutex producerMutex;
  sfz::SpscRing<NoteEvent, kEventCapacity> events;
  std::atomic<bool> pendingStops[16][128] = {};
  std::atomic<bool> anyPendingStop{false};
  std::atomic<sfz::Program*> incoming{nullptr};
  std::atomic<sfz::Program*> retired{nullptr};

  // Render thread only (and prepare(), while rendering is stopped).
  sfz::Engine engine;
  sfz::Program* current = nullptr;
  sfz::Program* fading = nullptr;
};

SfzInstrument::SfzInstrument(LogSink log) : SfzInstrument(std::move(log), Options{}) {}

SfzInstrument::SfzInstrument(LogSink log, Options options)
    : impl_(std::make_unique<Impl>(std::move(log), options)) {
  impl_->quality = static_cast<int>(options.quality);
}

SfzInstrument::~SfzInstrument() = default;

SfzInstrument::LoadResult SfzInstrument::loadInstrument(const std::filesystem::path& sfzFile) {
  std::lock_guard lock(impl_->loadMutex);
  impl_->collectRetired();
  sfz::BuildResult built = sfz::buildProgram(sfzFile, [this](std::string_view line) {
    if (impl_->log) impl_->log(line);
  });
  if (!built.program) {
    if (impl_->log) impl_->log("cannot load " + sfzFile.string() + ": " + built.error);
    return {false, built.error};
  }
  std::size_t regions = built.program->regions.size();
  // A program the render thread never picked up can go at once.
  delete impl_->incoming.exchange(built.program.release(), std::memory_order_acq_rel);
  impl_->regions = regions;
  return {true, {}};
}

void SfzInstrument::setAttackDuration(float seconds) {
  impl_->attack = std::max(0.0f, seconds);
  impl_->attackSet = true;
  impl_->collectRetired();
}
void SfzInstrument::setSustainLevel(float level) {
  impl_->sustain = std::clamp(level, 0.0f, 1.0f);
  impl_->sustainSet = true;
  impl_->collectRetired();
}
void SfzInstrument::setReleaseDuration(float seconds) {
  impl_->release = std::max(0.0f, seconds);
  impl_->releaseSet = true;
  impl_->collectRetired();
}
float SfzInstrument::attackDuration() const {
  return impl_->attack;
}
float SfzInstrument::sustainLevel() const {
  return impl_->sustain;
}
float SfzInstrument::releaseDuration() const {
  return impl_->release;
}

void SfzInstrument::setInterpolation(InterpolationQuality quality) {
  impl_->quality = static_cast<int>(quality);
}

void SfzInstrument::play(int note, int velocity, int channel) {
  if (note < 0 || note > 127 || velocity < 0 || velocity > 127 || channel < 0 || channel > 15)
    return;
  NoteEvent e;
  // Velocity 0 is a note-off in MIDI.
  e.kind = velocity == 0 ? NoteEvent::Kind::Off : NoteEvent::Kind::On;
  e.note = static_cast<std::uint8_t>(note);
  e.velocity = static_cast<std::uint8_t>(velocity);
  e.channel = static_cast<std::uint8_t>(channel);
  if (impl_->attackSet) e.attack = impl_->attack;
  if (impl_->sustainSet) e.sustain = impl_->sustain;
  if (velocity == 0 && impl_->releaseSet) e.release = impl_->release;
  impl_->push(e);
}

void SfzInstrument::stop(int note, int channel) {
  if (note < 0 || note > 127 || channel < 0 || channel > 15) return;
  NoteEvent e;
  e.kind = NoteEvent::Kind::Off;
  e.note = static_cast<std::uint8_t>(note);
  e.channel = static_cast<std::uint8_t>(channel);
  if (impl_->releaseSet) e.release = impl_->release;
  impl_->push(e);
}

int SfzInstrument::activeVoiceCount() const {
  return impl_->activeVoices.load(std::memory_order_relaxed);
}
std::size_t SfzInstrument::regionCount() const {
  return impl_->regions;
}

void SfzInstrument::prepare(const RenderFormat& format) {
  impl_->engine.prepare(format.sampleRate, format.maxFrames);
  impl_->activeVoices = 0;
  impl_->collectRetired();
}

void SfzInstrument::render(float* left, float* right, std::uint32_t frames) noexcept {
  std::fill(left, left + frames, 0.0f);
  std::fill(right, right + frames, 0.0f);
  Impl& m = *impl_;
  DenormalsFlushedToZero denormals;
  m.takeIncoming();
  NoteEvent e;
  while (m.events.pop(e)) {
    if (!m.current) continue;
    if (e.kind == NoteEvent::Kind::On) {
      m.engine.noteOn(*m.current, e.note, e.velocity, e.channel, e.attack, e.sustain);
    } else {
      m.engine.noteOff(*m.current, e.note, e.channel, e.release);
    }
  }
  if (m.anyPendingStop.exchange(false, std::memory_order_acq_rel)) {
    float release = m.releaseSet ? m.release.load() : -1.0f;
    for (int channel = 0; channel < 16; ++channel) {
      for (int note = 0; note < 128; ++note) {
        if (m.pendingStops[channel][note].exchange(false, std::memory_order_acq_rel) && m.current) {
          m.engine.noteOff(*m.current, note, channel, release);
        }
      }
    }
  }
  m.engine.render(
      left, right, frames,
      m.quality.load(std::memory_order_relaxed) == static_cast<int>(InterpolationQuality::High));
  m.retireFaded();
  m.activeVoices.store(m.engine.activeVoices(), std::memory_order_relaxed);
}

}  // namespace quorel::audio
