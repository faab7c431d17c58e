/*
 * Hands programs built on the loading side to the render thread and plays them there.
 * loadInstrument() builds a program and publishes it to the handover; beginBlock() takes it up,
 * apply() passes events to the engine, renderVoices() adds the sound, and endBlock() retires the
 * replaced program once no voice uses it. Envelope settings travel another way: the setters store
 * them in atomics and onSend() copies them into events. In a block, beginBlock() comes first and
 * endBlock() last.
 */
#include "platform/audio/instruments/sfz/sfz_instrument.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/audio/instruments/program_handover.h"
#include "platform/audio/instruments/sfz/sfz_engine.h"
#include "platform/audio/instruments/sfz/sfz_program.h"

namespace quorel::audio {

// The loaders' side (programs through the handover, envelope values in
// atomics) and the render thread's side (the engine, the program playing and
// the one fading out after a replacement).
struct SfzInstrument::Impl {
  explicit Impl(LogLine sink, Options opts)
      : log(std::move(sink)), engine(opts.maxVoices), quality(static_cast<int>(opts.quality)) {}

  ~Impl() {
    delete fading;
    delete current;
  }

  // Render thread, at the start of each block: a new program fades the old
  // one's voices out, and one still fading from before goes at once.
  void takeIncoming() noexcept {
    if (!handover.hasIncoming()) return;
    if (fading) {
      // Tested before anything is touched, because the result of the retire() below is not looked
      // at. kill() goes before it, as voices may still be playing from the program that is about
      // to leave this thread.
      if (!handover.canRetire()) return;  // wait until the retired ones are collected
      engine.kill(fading);
      handover.retire(fading);
      fading = nullptr;
    }
    sfz::Program* next = handover.take();
    if (!next) return;
    engine.fadeOutAll();
    engine.adopt(*next);
    // The old voices still play from this program while they fade, so it is kept rather than
    // retired here. On the first load current is null and nothing is left to fade.
    fading = current;
    current = next;
  }

  void retireFaded() noexcept {
    // A refused retire() leaves fading set, and the end of the next block tries again.
    if (fading && !engine.uses(fading) && handover.retire(fading)) fading = nullptr;
  }

  LogLine log;
  std::atomic<float> attack{0.0f}, sustain{1.0f}, release{0.0f};
  // Until a setter raises its flag, the value above is only what the getter returns, and events
  // keep their own. The flags are not lowered again.
  std::atomic<bool> attackSet{false}, sustainSet{false}, releaseSet{false};
  std::atomic<std::size_t> regions{0};
  std::atomic<int> activeVoices{0};
  std::mutex loadMutex;
  ProgramHandover<sfz::Program> handover;

  // Render thread only (and prepare(), while nothing renders).
  sfz::Engine engine;
  std::atomic<int> quality;
  sfz::Program* current = nullptr;
  sfz::Program* fading = nullptr;
};

SfzInstrument::SfzInstrument(LogLine log) : SfzInstrument(std::move(log), Options{}) {}

SfzInstrument::SfzInstrument(LogLine log, Options options)
    : impl_(std::make_unique<Impl>(std::move(log), options)) {}

SfzInstrument::~SfzInstrument() = default;

SfzInstrument::LoadResult SfzInstrument::loadInstrument(const std::filesystem::path& sfzFile) {
  std::lock_guard lock(impl_->loadMutex);
  // Makes room for the render thread, which holds a new program back while it cannot retire the
  // one still fading.
  impl_->handover.collect();
  sfz::BuildResult built = sfz::buildProgram(sfzFile, [this](std::string_view line) {
    // The sink runs with loadMutex held, so it must not call loadInstrument() itself.
    if (impl_->log) impl_->log(line);
  });
  if (!built.program) {
    if (impl_->log) impl_->log("cannot load " + sfzFile.string() + ": " + built.error);
    return {false, built.error};
  }
  // Counted before publish(), after which the program is the render thread's to take.
  const std::size_t regions = built.program->regions.size();
  impl_->handover.publish(std::move(built.program));
  impl_->regions = regions;
  return {true, {}};
}

void SfzInstrument::setAttackDuration(float seconds) {
  impl_->attack = std::max(0.0f, seconds);
  // Raised after the value is stored, so an onSend() that sees the flag also sees the value.
  impl_->attackSet = true;
  impl_->handover.collect();
}
void SfzInstrument::setSustainLevel(float level) {
  impl_->sustain = std::clamp(level, 0.0f, 1.0f);
  impl_->sustainSet = true;
  impl_->handover.collect();
}
void SfzInstrument::setReleaseDuration(float seconds) {
  impl_->release = std::max(0.0f, seconds);
  impl_->releaseSet = true;
  impl_->handover.collect();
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

int SfzInstrument::activeVoiceCount() const {
  return impl_->activeVoices.load(std::memory_order_relaxed);
}
std::size_t SfzInstrument::regionCount() const {
  return impl_->regions;
}

void SfzInstrument::onSend(InstrumentEvent& e) const {
  const Impl& m = *impl_;
  if (e.kind == InstrumentEvent::Kind::NoteOn) {
    if (m.attackSet) e.attack = m.attack;
    if (m.sustainSet) e.sustain = m.sustain;
  } else if (m.releaseSet) {
    // Events other than note-ons take the release, controllers among them, since a pedal going up
    // lets notes go.
    e.release = m.release;
  }
}

void SfzInstrument::onPrepare(const RenderFormat& format) {
  impl_->engine.prepare(format.sampleRate, format.maxFrames);
  impl_->activeVoices = 0;
  impl_->handover.collect();
}

void SfzInstrument::beginBlock() noexcept {
  impl_->takeIncoming();
}

void SfzInstrument::apply(const InstrumentEvent& e) noexcept {
  Impl& m = *impl_;
  // Controllers and the wheel count before any program: they set the stage.
  if (e.kind == InstrumentEvent::Kind::Controller) {
    // In a controller event, note holds the controller's number and velocity its value; current
    // may still be null here.
    m.engine.controller(m.current, e.channel, e.note, e.velocity, e.release);
    return;
  }
  if (e.kind == InstrumentEvent::Kind::PitchBend) {
    m.engine.pitchBend(e.channel, e.bend);
    return;
  }
  if (!m.current) return;
  switch (e.kind) {
    case InstrumentEvent::Kind::NoteOn:
      m.engine.noteOn(*m.current, e.note, e.velocity, e.channel, e.attack, e.sustain);
      break;
    case InstrumentEvent::Kind::NoteOff:
      m.engine.noteOff(*m.current, e.note, e.channel, e.release);
      break;
    case InstrumentEvent::Kind::AllNotesOff:
      m.engine.allNotesOff(e.channel, e.release);
      break;
    case InstrumentEvent::Kind::Level:
    case InstrumentEvent::Kind::Controller:
    case InstrumentEvent::Kind::PitchBend:
    case InstrumentEvent::Kind::ProgramChange:
    case InstrumentEvent::Kind::SysEx:
      break;
  }
}

void SfzInstrument::renderVoices(float* left, float* right, std::uint32_t frames) noexcept {
  impl_->engine.render(
      left, right, frames,
      static_cast<InterpolationQuality>(impl_->quality.load(std::memory_order_relaxed)));
}

// Follows the block's rendering, so that voices which ended in it no longer hold on to the fading
// program.
void SfzInstrument::endBlock() noexcept {
  impl_->retireFaded();
  impl_->activeVoices.store(impl_->engine.activeVoices(), std::memory_order_relaxed);
}

}  // namespace quorel::audio
