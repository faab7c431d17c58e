#include "platform/audio/instruments/soundfont/general_midi_player.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "platform/audio/instruments/program_handover.h"
#include "platform/audio/instruments/sfz/sfz_engine.h"
#include "platform/audio/instruments/sfz/sfz_fast_math.h"
#include "platform/audio/instruments/soundfont/gm_programs.h"
#include "platform/audio/instruments/soundfont/gm_sysex.h"
#include "platform/audio/instruments/soundfont/preset_set.h"

namespace quorel::audio {
namespace {

constexpr int kChannels = 16;
constexpr int kNullRpn = 127;

// The shortest a note sounds: a note-off that comes sooner (on the same tick
// as its note-on, as drum parts often write them) waits this long from the
// note's start, so that the note is heard and rings out, as FluidSynth's
// minimum note length and sound modules do.
constexpr double kMinNoteSeconds = 0.010;

// Where a fading voice ends: 90 dB under full scale, about the last step of a
// 16-bit output, as FluidSynth ends its voices. A General MIDI bank's decays
// and releases fall 100 dB in their time from a level that the note's
// velocity and the channel's volume have already lowered, so that the last
// part of most is under this.
constexpr float kSilenceFloor = 3.16e-5f;  // -90 dB

}  // namespace

struct GeneralMidiPlayer::Impl {
  // A channel's left and right gain, moving to each new target over
  // kLevelRampFrames so that a volume or pan change does not click.
  class StereoRamp {
   public:
    void jumpTo(float left, float right) {
      left_ = targetLeft_ = left;
      right_ = targetRight_ = right;
      remaining_ = 0;
    }
    void rampTo(float left, float right) {
      targetLeft_ = left;
      targetRight_ = right;
      remaining_ = kLevelRampFrames;
      stepLeft_ = (left - left_) / static_cast<float>(kLevelRampFrames);
      stepRight_ = (right - right_) / static_cast<float>(kLevelRampFrames);
    }

    // Adds `in` (left and right interleaved) into `out` at the gains.
    void mix(const float* in, float* outLeft, float* outRight, std::uint32_t frames) noexcept {
      std::uint32_t f = 0;
      for (; f < frames && remaining_ > 0; ++f, --remaining_) {
        left_ = remaining_ == 1 ? targetLeft_ : left_ + stepLeft_;
        right_ = remaining_ == 1 ? targetRight_ : right_ + stepRight_;
        outLeft[f] += in[2 * f] * left_;
        outRight[f] += in[2 * f + 1] * right_;
      }
      using sfz::FloatLanes;
      const FloatLanes left{left_, left_, left_, left_}, right{right_, right_, right_, right_};
      for (; f + 4 <= frames; f += 4) {
        const FloatLanes a = sfz::loadLanes(in + 2 * f), b = sfz::loadLanes(in + 2 * f + 4);
        sfz::storeLanes(outLeft + f, sfz::loadLanes(outLeft + f) +
                                         __builtin_shufflevector(a, b, 0, 2, 4, 6) * left);
        sfz::storeLanes(outRight + f, sfz::loadLanes(outRight + f) +
                                          __builtin_shufflevector(a, b, 1, 3, 5, 7) * right);
      }
      for (; f < frames; ++f) {
        outLeft[f] += in[2 * f] * left_;
        outRight[f] += in[2 * f + 1] * right_;
      }
    }

   private:
    float left_ = 1, right_ = 1, targetLeft_ = 1, targetRight_ = 1;
    float stepLeft_ = 0, stepRight_ = 0;
    std::uint32_t remaining_ = 0;
  };

  struct Channel {
    explicit Channel(int index) : selection(index) {}
    soundfont::ProgramSelection selection;
    sfz::Program* program = nullptr;
    int volume = 100, expression = 127, pan = 64;
    int rpnMsb = kNullRpn, rpnLsb = kNullRpn;
    int bendSemitones = 2, bendCents = 0;
    soundfont::ScaleCents tuning{};
    bool sounding = false;
    StereoRamp gain;

    // The format's volume and expression curves, and a constant-power pan
    // that leaves the middle at unity.
    void gains(float& left, float& right) const {
      auto concave = [](int v) {
        const float x = static_cast<float>(v) / 127.0f;
        return x * x;
      };
      const float level = concave(volume) * concave(expression);
      const float p = std::clamp(static_cast<float>(pan - 64) / 64.0f, -1.0f, 1.0f);
      const float angle = (p + 1.0f) * static_cast<float>(std::numbers::pi) / 4.0f;
      left = level * std::numbers::sqrt2_v<float> * std::cos(angle);
      right = level * std::numbers::sqrt2_v<float> * std::sin(angle);
    }
    float bendRange() const { return static_cast<float>(bendSemitones * 100 + bendCents); }
  };

  explicit Impl(Options options)
      : voiceLimit(std::clamp(options.voices, 1u, kSfzMaxVoices)), quality(options.quality) {
    for (int c = 0; c < kChannels; ++c) {
      engines.push_back(std::make_unique<sfz::Engine>(voiceLimit));
      engines.back()->setSilenceFloor(kSilenceFloor);
      channels.emplace_back(c);
    }
    for (Channel& c : channels) {
      float l, r;
      c.gains(l, r);
      c.gain.jumpTo(l, r);
    }
    sfz::indexRegions(silent);
  }

  ~Impl() {
    delete fading;
    delete current;
  }

  void choosePrograms() noexcept {
    for (Channel& c : channels)
      c.program = current ? current->find(c.selection.current()) : nullptr;
  }

  // Render thread, at the start of each block: a new set fades the old one's
  // voices out, and one still fading from before goes at once.
  void takeIncoming() noexcept {
    if (!handover.hasIncoming()) return;
    if (fading) {
      if (!handover.canRetire()) return;
      for (auto& engine : engines) {
        for (const auto& program : fading->programs) engine->kill(program.get());
      }
      handover.retire(fading);
      fading = nullptr;
    }
    soundfont::PresetSet* next = handover.take();
    if (!next) return;
    for (auto& engine : engines) engine->fadeOutAll();
    fading = current;
    current = next;
    choosePrograms();
  }

  void retireFaded() noexcept {
    if (!fading) return;
    for (const auto& engine : engines) {
      for (const auto& program : fading->programs) {
        if (engine->uses(program.get())) return;
      }
    }
    if (handover.retire(fading)) fading = nullptr;
  }

  void controller(int channel, int cc, int value) noexcept {
    Channel& c = channels[static_cast<std::size_t>(channel)];
    sfz::Engine& engine = *engines[static_cast<std::size_t>(channel)];
    auto regain = [&c] {
      float l, r;
      c.gains(l, r);
      c.gain.rampTo(l, r);
    };
    switch (cc) {
      case 0:
      case 32:
        c.selection.controller(cc, value);
        return;
      case 7:
        c.volume = value;
        return regain();
      case 10:
        c.pan = value;
        return regain();
      case 11:
        c.expression = value;
        return regain();
      case 101:
        c.rpnMsb = value;
        return;
      case 100:
        c.rpnLsb = value;
        return;
      case 99:
      case 98:
        // An NRPN is chosen: data entry no longer reaches an RPN.
        c.rpnMsb = c.rpnLsb = kNullRpn;
        return;
      case 6:
      case 38:
        if (c.rpnMsb == 0 && c.rpnLsb == 0) {
          (cc == 6 ? c.bendSemitones : c.bendCents) = value;
          engine.setBendRange(channel, c.bendRange());
        }
        return;
      case 121:
        c.expression = 127;
        c.rpnMsb = c.rpnLsb = kNullRpn;
        regain();
        break;  // the engine lets the pedal up and centres the wheel
      default:
        break;
    }
    engine.controller(c.program, channel, cc, value, -1.0f);
  }

  // A scale/octave tuning sent as Real-Time moves the notes that sound now
  // as well, as the message class promises: the engine rescales the fixed
  // pitch of the few voices of each channel, nothing more. One sent as
  // Non-Real-Time, like a GM System On, waits for the next note, so that a
  // note already heard does not change under the listener. Reset all
  // controllers (121) leaves the tunings alone: they belong to the setup,
  // not the performance.
  void systemExclusive(std::span<const std::uint8_t> body) noexcept {
    const soundfont::GmSysEx message = soundfont::readGmSysEx(body);
    if (message.kind == soundfont::GmSysEx::Kind::Nothing) return;
    const bool systemOn = message.kind == soundfont::GmSysEx::Kind::SystemOn;
    for (int channel = 0; channel < kChannels; ++channel) {
      if (!systemOn && !(message.channels & 1u << channel)) continue;
      Channel& c = channels[static_cast<std::size_t>(channel)];
      c.tuning = systemOn ? soundfont::ScaleCents{} : message.cents;
      engines[static_cast<std::size_t>(channel)]->setTuning(channel, c.tuning, message.realTime);
    }
  }

  // At most `most` sample streams sounding, a stereo voice counting two as
  // General MIDI players count their polyphony: the busiest channel gives up
  // its oldest voice (one let go first) until there are.
  void limitStreams(std::uint32_t most) noexcept {
    std::array<std::uint32_t, kChannels> streams{};
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < engines.size(); ++i) {
      streams[i] = engines[i]->streamCount();
      total += streams[i];
    }
    while (total > most) {
      std::size_t busiest = 0;
      for (std::size_t i = 1; i < engines.size(); ++i) {
        if (streams[i] > streams[busiest]) busiest = i;
      }
      if (!engines[busiest]->stealOldest()) return;
      const std::uint32_t left = engines[busiest]->streamCount();
      if (left >= streams[busiest]) return;
      total -= streams[busiest] - left;
      streams[busiest] = left;
    }
  }

  // Note-offs that wait for their note's shortest length, by the frame they
  // take effect on; one per key at most.
  struct Deferred {
    std::uint64_t due;
    int channel, note;
  };
  static std::size_t key(int channel, int note) {
    return static_cast<std::size_t>(channel * 128 + note);
  }
  void noteOn(int channel, int note, int velocity) noexcept {
    Channel& c = channels[static_cast<std::size_t>(channel)];
    // A key struck again lets its waiting note-off go first.
    releaseDeferred(channel, note);
    struckAt[key(channel, note)] = frame;
    if (!c.program) return;
    // Room for the note, and then for all it started (a stereo or layered
    // sound starts more than one stream).
    limitStreams(voiceLimit - 1);
    engines[static_cast<std::size_t>(channel)]->noteOn(*c.program, note, velocity, channel, -1.0f,
                                                       -1.0f);
    limitStreams(voiceLimit);
    c.sounding = true;
  }
  void noteOff(int channel, int note) noexcept {
    const std::uint64_t due = struckAt[key(channel, note)] + minNoteFrames;
    if (frame < due && deferred.size() < deferred.capacity()) {
      releaseDeferred(channel, note);
      deferred.push_back({due, channel, note});
      return;
    }
    release(channel, note);
  }
  void release(int channel, int note) noexcept {
    Channel& c = channels[static_cast<std::size_t>(channel)];
    engines[static_cast<std::size_t>(channel)]->noteOff(c.program ? *c.program : silent, note,
                                                        channel, -1.0f);
  }
  // Applies a waiting note-off of this key now, if there is one.
  void releaseDeferred(int channel, int note) noexcept {
    for (std::size_t i = 0; i < deferred.size(); ++i) {
      if (deferred[i].channel != channel || deferred[i].note != note) continue;
      deferred[i] = deferred.back();
      deferred.pop_back();
      release(channel, note);
      return;
    }
  }
  // The earliest frame a waiting note-off is due, or none.
  std::uint64_t nextDeferred() const noexcept {
    std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
    for (const Deferred& d : deferred) next = std::min(next, d.due);
    return next;
  }
  void releaseDue() noexcept {
    for (std::size_t i = 0; i < deferred.size();) {
      if (deferred[i].due > frame) {
        ++i;
        continue;
      }
      const Deferred d = deferred[i];
      deferred[i] = deferred.back();
      deferred.pop_back();
      release(d.channel, d.note);
    }
  }

  ProgramHandover<soundfont::PresetSet> handover;
  std::atomic<int> activeVoices{0};
  const std::uint32_t voiceLimit;

  // Render thread only (and prepare(), while nothing renders).
  InterpolationQuality quality;
  std::vector<std::unique_ptr<sfz::Engine>> engines;
  std::vector<Channel> channels;
  sfz::Program silent;  // where a note-off goes on a channel without a program
  soundfont::PresetSet* current = nullptr;
  soundfont::PresetSet* fading = nullptr;
  std::uint64_t frame = 0;  // frames rendered since prepare()
  std::uint64_t minNoteFrames = 0;
  std::vector<std::uint64_t> struckAt = std::vector<std::uint64_t>(kChannels * 128, 0);
  std::vector<Deferred> deferred;
};

GeneralMidiPlayer::GeneralMidiPlayer() : GeneralMidiPlayer(Options{}) {}

GeneralMidiPlayer::GeneralMidiPlayer(Options options) : impl_(std::make_unique<Impl>(options)) {}

GeneralMidiPlayer::~GeneralMidiPlayer() = default;

void GeneralMidiPlayer::play(std::unique_ptr<soundfont::PresetSet> presets) {
  impl_->handover.publish(std::move(presets));
}

int GeneralMidiPlayer::activeVoiceCount() const {
  return impl_->activeVoices.load(std::memory_order_relaxed);
}

void GeneralMidiPlayer::onPrepare(const RenderFormat& format) {
  Impl& m = *impl_;
  for (std::size_t c = 0; c < m.engines.size(); ++c) {
    m.engines[c]->prepare(format.sampleRate, format.maxFrames);
    // The engine starts its channels afresh; the channel keeps its range and
    // its tuning.
    m.engines[c]->setBendRange(static_cast<int>(c), m.channels[c].bendRange());
    m.engines[c]->setTuning(static_cast<int>(c), m.channels[c].tuning, false);
    m.channels[c].sounding = false;
  }
  m.frame = 0;
  m.minNoteFrames = static_cast<std::uint64_t>(kMinNoteSeconds * format.sampleRate);
  std::fill(m.struckAt.begin(), m.struckAt.end(), 0);
  m.deferred.clear();
  m.deferred.reserve(kChannels * 128);
  m.activeVoices = 0;
  m.handover.collect();
}

void GeneralMidiPlayer::beginBlock() noexcept {
  impl_->takeIncoming();
}

void GeneralMidiPlayer::apply(const InstrumentEvent& e) noexcept {
  Impl& m = *impl_;
  const int channel = e.channel & 15;
  Impl::Channel& c = m.channels[static_cast<std::size_t>(channel)];
  sfz::Engine& engine = *m.engines[static_cast<std::size_t>(channel)];
  switch (e.kind) {
    case InstrumentEvent::Kind::NoteOn:
      m.noteOn(channel, e.note, e.velocity);
      break;
    case InstrumentEvent::Kind::NoteOff:
      m.noteOff(channel, e.note);
      break;
    case InstrumentEvent::Kind::AllNotesOff:
      std::erase_if(m.deferred,
                    [channel](const Impl::Deferred& d) { return d.channel == channel; });
      engine.allNotesOff(channel, -1.0f);
      break;
    case InstrumentEvent::Kind::Controller:
      m.controller(channel, e.note, e.velocity);
      break;
    case InstrumentEvent::Kind::PitchBend:
      engine.pitchBend(channel, e.bend);
      break;
    case InstrumentEvent::Kind::ProgramChange:
      c.selection.programChange(e.note);
      c.program = m.current ? m.current->find(c.selection.current()) : nullptr;
      break;
    case InstrumentEvent::Kind::SysEx:
      m.systemExclusive(e.sysex.view());
      break;
    case InstrumentEvent::Kind::Level:
      break;
  }
}

void GeneralMidiPlayer::renderVoices(float* left, float* right, std::uint32_t frames) noexcept {
  Impl& m = *impl_;
  // Up to each waiting note-off's frame, then on from there.
  while (frames > 0) {
    m.releaseDue();
    const std::uint64_t next = m.nextDeferred();
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, next - m.frame));
    renderChannels(left, right, n);
    m.frame += n;
    left += n;
    right += n;
    frames -= n;
  }
}

void GeneralMidiPlayer::renderChannels(float* left, float* right, std::uint32_t frames) noexcept {
  Impl& m = *impl_;
  for (std::size_t i = 0; i < m.engines.size(); ++i) {
    Impl::Channel& c = m.channels[i];
    if (!c.sounding) continue;
    sfz::Engine& engine = *m.engines[i];
    const std::uint32_t most = engine.mixCapacity();
    for (std::uint32_t done = 0, n = 0; done < frames && most > 0; done += n) {
      n = std::min(frames - done, most);
      c.gain.mix(engine.renderInterleaved(n, m.quality), left + done, right + done, n);
    }
    if (engine.activeVoices() == 0) c.sounding = false;
  }
}

void GeneralMidiPlayer::endBlock() noexcept {
  Impl& m = *impl_;
  m.retireFaded();
  int voices = 0;
  for (const auto& engine : m.engines) voices += engine->activeVoices();
  m.activeVoices.store(voices, std::memory_order_relaxed);
}

}  // namespace quorel::audio
