#pragma once

// What the General MIDI player's tests share: a player over a bank made in
// memory, rendered offline at 48 kHz, and the looped sines its banks play.

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/audio/instruments/soundfont/general_midi_player.h"
#include "platform/audio/instruments/soundfont/preset_set.h"
#include "sfz_test_util.h"
#include "soundfont_writer.h"

namespace quorel::testing::gm_player_rig {

inline constexpr double kRate = 48000;

inline std::size_t at(double seconds) {
  return static_cast<std::size_t>(seconds * kRate);
}

// A sine of `hz` at 44.1 kHz that loops over whole periods in its second half.
inline SfSample loopedSine(double hz, int root, double seconds = 0.5) {
  SfSample s;
  s.name = "sine " + std::to_string(static_cast<int>(hz));
  s.frames = sine(hz, 44100, seconds, 0.5);
  s.root = root;
  const auto period = static_cast<std::int64_t>(std::llround(44100 / hz));
  s.loopStart = static_cast<std::int64_t>(s.frames.size()) / 2;
  s.loopEnd =
      s.loopStart + period * ((static_cast<std::int64_t>(s.frames.size()) / 2) / period - 1);
  // A loop over whole periods only when the sine's period is whole.
  s.frames = sine(44100.0 / static_cast<double>(period), 44100, seconds, 0.5);
  return s;
}

// A player holding the whole of a bank made in memory.
class Player {
 public:
  explicit Player(const SfBank& bank, audio::GeneralMidiPlayer::Options options = {})
      : player(options) {
    const std::vector<std::uint8_t> bytes = writeBank(bank);
    const auto source = audio::soundfont::memoryBank(bytes);
    const audio::soundfont::ReadResult read = audio::soundfont::readBank(*source, "test.sf2");
    if (!read) throw std::runtime_error(read.error);
    audio::soundfont::PresetSetResult presets =
        audio::soundfont::buildWholeBank(*source, *read.bank);
    regions = presets.set->regions;
    player.play(std::move(presets.set));
  }
  // A channel message at `seconds`.
  void send(double seconds, std::uint8_t status, std::uint8_t data1, std::uint8_t data2 = 0) {
    player.receiveMidi(status, data1, data2, seconds);
  }
  // A system-exclusive message at `seconds`: the bytes between F0 and F7.
  void sysex(double seconds, const std::vector<std::uint8_t>& body) {
    player.receiveSysEx(body, seconds);
  }
  Rendered& render(double seconds) {
    renderer.run(seconds);
    return renderer.out();
  }

  audio::GeneralMidiPlayer player;
  OfflineRenderer renderer{player, kRate};
  std::size_t regions = 0;
};

}  // namespace quorel::testing::gm_player_rig
