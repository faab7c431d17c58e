#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

namespace quorel::host {

// What `quorel render --soundfont` was asked for.
struct SoundFontRenderRequest {
  std::filesystem::path bank;  // a SoundFont 2 or 3 bank
  std::filesystem::path song;
  std::filesystem::path out;
  std::optional<double> seconds;  // cut the render off here
  bool progress = false;          // a progress line on `errors`
};

// Plays a MIDI file as a General MIDI player would, once from its start: every
// track, each channel on the bank's preset for its program and bank select
// (channel 10 on the drum kits), with its controllers and bends, into a
// 24-bit stereo WAV file that never clips, as fast as the CPU allows. The
// voices ring out after the song's end until they are silent (at most
// kSoundFontTail seconds). Only the presets and keys the song plays are
// loaded from the bank. A program the bank lacks plays its nearest preset,
// said once on `errors`. Returns the exit status: 0; 1 when the song or the
// bank cannot be read; 2 when the WAV file cannot be written.
int renderSoundFontSong(const SoundFontRenderRequest& request, std::ostream& errors);

inline constexpr double kSoundFontTail = 5.0;

// The player's level in the file: 6 dB below unity, where a bank's loudest
// single notes peak near -5 dBFS and a full chord of several channels still
// fits under the file's limiter most of the time.
inline constexpr float kSoundFontLevel = 0.5f;

}  // namespace quorel::host
