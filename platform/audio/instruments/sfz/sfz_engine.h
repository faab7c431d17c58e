#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/audio/instruments/sfz/sfz_program.h"
#include "platform/audio/instruments/sfz/sfz_voice.h"
#include "platform/audio/instruments/sfz/sfz_voice_pool.h"

namespace quorel::audio::sfz {

// The render thread's side of the sampler: voices, the channels' controllers,
// pedal, bend and keyswitch, and what starts, stops and renders the voices.
// Not thread-safe; SfzInstrument feeds it from the render thread.
class Engine {
 public:
  explicit Engine(std::uint32_t maxVoices);

  // Off the render thread: sets the rate and the largest block, silences all.
  void prepare(double sampleRate, std::uint32_t maxFrames);

  // A new program plays from now on: the channels take its controllers'
  // starting values and its default keyswitch.
  void adopt(const Program& program);

  void noteOn(Program& program, int note, int velocity, int channel, float attackOverride,
              float sustainOverride);
  void noteOff(Program& program, int note, int channel, float releaseOverride);
  // Releases every voice of the channel (no release triggers: nothing was let go).
  void allNotesOff(int channel, float releaseOverride);
  // A controller moves (value 0..127): the voices follow it, the pedal lets
  // go of what it held, a region waiting for it may start.
  void controller(Program* program, int channel, int cc, int value, float releaseOverride);
  // The pitch wheel, -8192..8191.
  void pitchBend(int channel, int value);
  // The wheel's reach on this channel up and down, in cents, in place of the
  // regions' bend_up and bend_down (a General MIDI channel's RPN 0); below
  // zero the regions' own again.
  void setBendRange(int channel, float cents);
  // Cents by pitch class (C first) that this channel's notes are moved by,
  // times their regions' key tracking: a scale's tuning (all 0 is equal
  // temperament, as prepare() leaves it). Notes started from now on take it;
  // with `retuneSounding`, those sounding move too.
  void setTuning(int channel, const std::array<float, 12>& cents, bool retuneSounding);
  // A voice past its attack and hold ends once its gain, times its sample's
  // full scale and its filter's resonant peak, is under this (linear; 0, the
  // default, never): the quiet end of a long decay or release costs as much
  // as its loud start, and a player of many voices need not pay for what no
  // one hears.
  void setSilenceFloor(float gain) { silenceFloor_ = gain; }
  // Fades every voice out quickly (a new instrument comes in).
  void fadeOutAll();
  // Silences the voices of a program at once.
  void kill(const Program* program);
  bool uses(const Program* program) const;

  // Adds the voices into left/right (which the caller cleared).
  void render(float* left, float* right, std::uint32_t frames, InterpolationQuality quality);
  // The same for a caller that mixes the voices on its own: renders up to
  // mixCapacity() frames and returns them, left and right interleaved, valid
  // until the next render.
  const float* renderInterleaved(std::uint32_t frames, InterpolationQuality quality);
  std::uint32_t mixCapacity() const { return static_cast<std::uint32_t>(mix_.size() / 2); }
  int activeVoices() const { return activeCount_; }
  // Voices that count against the limit: sounding or let go, not those fading
  // out to make room.
  std::uint32_t voiceCount() const { return pool_.countedVoices(); }
  // The same counted by the sample channels they play: a stereo voice is two
  // streams, as a General MIDI player counts its polyphony.
  std::uint32_t streamCount() const;
  // Fades out the oldest voice, the oldest let go first, to make room for
  // voices elsewhere (several engines sharing one limit); false when none counts.
  bool stealOldest();
  bool prepared() const { return !envelopeBuffer_.empty(); }

  static constexpr int kChannels = 16;

 private:
  struct Channel {
    std::array<float, kControllerCount> cc{};  // 0..1
    float bend = 0;                            // -1..1
    float bendRange = -1;                      // cents, below zero: the regions'
    std::array<float, 12> tuning{};            // cents by pitch class
    // Counts what changes the channel's controllers, wheel, tuning or last
    // note: a voice whose modulation saw the same count, and in which nothing
    // moves by itself, need not work it out again.
    std::uint32_t changes = 0;
    int lastSwitch = -1;
    int heldNotes = 0;
    std::array<bool, 128> held{};
    std::array<bool, 128> releaseOnPedal{};  // release triggers waiting for the pedal
    std::array<std::uint64_t, 128> noteOnFrame{};
    std::array<std::uint8_t, 128> velocity{};
  };

  void makeRoom(const Region& region, int note);
  void startVoice(Program& program, const Region& region, int note, int velocity, int channel,
                  float attackOverride, float sustainOverride, bool ignoresNoteOff);
  // An envelope's times and levels for a note of this key and velocity (0..1)
  // on this channel's controllers.
  EnvelopeTimes envelopeTimes(const EgDesc& eg, int note, float velocity, const Channel& c,
                              const Program& program) const;
  static float bendCents(const Channel& c, const RegionDesc& d) {
    if (c.bendRange >= 0) return c.bend * c.bendRange;
    return c.bend >= 0 ? c.bend * static_cast<float>(d.bendUp)
                       : -c.bend * static_cast<float>(d.bendDown);
  }
  void setUpModulation(Voice& v, const Region& r, const Program& program);
  void modulate(Voice& v, int frames, float& gainLeft, float& gainRight, float& width);
  void renderPiece(float* left, float* right, std::uint32_t frames, InterpolationQuality quality);
  // Adds the voice into `out`, interleaved left and right.
  void renderOne(Voice& v, float* out, std::uint32_t frames, InterpolationQuality quality);
  void releaseVoice(std::uint32_t slot, float releaseOverride);
  void release(std::uint32_t slot, float seconds, float shape);
  void steal(std::uint32_t slot);
  void end(std::uint32_t slot);
  void releaseTriggers(Program& program, int note, int channel);
  // Lets go of the voices, and sounds the release triggers, that a pedal now
  // up was holding.
  void releasePedalled(Program* program, int channel, float releaseOverride);
  float random();
  // What a list of controller amounts adds up to; most lists are empty.
  float ccSum(const CcAmounts& list, const Channel& channel, const Program& program) const {
    return list.empty() ? 0.0f : ccSumOf(list, channel, program);
  }
  float ccSumOf(const CcAmounts& list, const Channel& channel, const Program& program) const;
  bool pedalDown(const Channel& channel, const Region& region) const {
    return channel.cc[static_cast<std::size_t>(region.d->sustainCc)] >= 0.5f;
  }
  std::vector<std::uint32_t>& selectRegions(Program& program,
                                            const std::vector<std::uint32_t>& from, int velocity,
                                            int channel, bool release);

  const InterpolationTables& tables_ = InterpolationTables::shared();
  std::uint32_t maxVoices_;
  std::vector<Voice> voices_;
  VoicePool pool_;
  std::vector<float> envelopeBuffer_, scratchLeft_, scratchRight_;
  // The voices' sum, left and right interleaved, so that a voice adds both
  // channels of a frame at once; and one voice's own, for the passes of width,
  // several filters and EQ.
  std::vector<float> mix_, scratchBoth_;
  std::vector<std::uint32_t> selected_;
  std::array<Channel, kChannels> channels_;
  double sampleRate_ = 48000.0;
  float silenceFloor_ = 0;
  std::uint64_t clock_ = 0;
  std::uint64_t frame_ = 0;  // frames rendered since prepare()
  std::uint32_t rng_ = 0x9E3779B9u;
  int activeCount_ = 0;
};

}  // namespace quorel::audio::sfz
