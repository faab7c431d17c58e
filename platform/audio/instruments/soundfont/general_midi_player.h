#pragma once

#include <cstdint>
#include <memory>

#include "platform/audio/audio_config.h"
#include "platform/audio/instruments/instrument.h"
#include "platform/audio/instruments/sfz/sfz_instrument.h"

namespace quorel::audio {

namespace soundfont {
struct PresetSet;
}

// A General MIDI player over a SoundFont bank: 16 channels, each on the preset
// its bank select and program change choose (channel 10 on the drum bank),
// with the channel's volume (7) and expression (11) as the format's default
// modulators take them (each a concave 96 dB curve: (value / 127)^2), its
// pan (10) on a constant-power law, the sustain pedal, the modulation wheel's
// vibrato, pitch bend over the range RPN 0 sets (2 semitones until then), all
// notes off (123, and 120) and reset all controllers (121: the pedal,
// expression, wheel, bend and RPN selection, but not volume, pan or the bend
// range, as RP-015 asks). Of system-exclusive messages it reads the MIDI
// Tuning Standard's scale/octave tunings, each channel of the message's mask
// then playing every pitch class the cents it was given off equal
// temperament, and GM System On, which returns every channel to equal
// temperament (see gm_sysex.h).
//
// Every message takes effect on the frame of its due time, like every other
// instrument's, but for a note-off that would end its note within 10 ms of its
// start: it waits until then, so that the note sounds. The voices are the SFZ
// sampler's, one engine per channel.
//
// Threads: play() on any non-render thread (it may block briefly); messages as
// every Instrument's; render() on the render thread only, which never locks,
// allocates or frees.
class GeneralMidiPlayer final : public Instrument {
 public:
  struct Options {
    // Sample streams over all channels, a stereo voice counting two: past
    // it, a new note fades out the oldest voice of the busiest channel (one
    // already let go first), as FluidSynth's polyphony of 256 does, so that a
    // dense song cannot outrun the render thread.
    std::uint32_t voices = kSfzDefaultVoices;
    // The banks are voiced for the 4-point cubic of other General MIDI players.
    InterpolationQuality quality = InterpolationQuality::Cubic;
  };

  GeneralMidiPlayer();
  explicit GeneralMidiPlayer(Options options);
  ~GeneralMidiPlayer() override;

  // From the next block on, the channels play these presets (each channel the
  // one that answers its bank and program); what sounded from the set before
  // fades out, and that set is freed off the render thread.
  void play(std::unique_ptr<soundfont::PresetSet> presets);

  // Voices sounding now, over all channels (read without locking).
  int activeVoiceCount() const;

 private:
  struct Impl;

  void onPrepare(const RenderFormat& format) override;
  void beginBlock() noexcept override;
  void apply(const InstrumentEvent& event) noexcept override;
  void renderVoices(float* left, float* right, std::uint32_t frames) noexcept override;
  void renderChannels(float* left, float* right, std::uint32_t frames) noexcept;
  void endBlock() noexcept override;

  std::unique_ptr<Impl> impl_;
};

}  // namespace quorel::audio
