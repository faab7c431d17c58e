#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/common/host_options.h"

namespace quorel::host {

// What `quorel render` was asked for: the song, and the options the page
// would give `prepare` and the transport.
struct SongRenderRequest {
  std::filesystem::path song;
  std::filesystem::path out;
  std::string sound = "piano";
  bool click = false;
  double tempo = 120.0;
  int numerator = 4;
  int denominator = 4;
  std::optional<double> lengthInBeats;  // else the song's own length, in whole beats
  double position = 0.0;                // in beats at `tempo`, as the page gives it
  int loops = 1;
  std::optional<double> seconds;  // instead of `loops`
  bool allTracks = false;         // every track straight to the song's sampler
  bool progress = false;          // a progress line on `errors`
};

// Renders the song the way the app plays it (`prepare`, then `play`) on the
// virtual clock into a 24-bit stereo WAV file that never clips (the offline
// driver's limiter), as fast as the CPU allows. Runs in a directory of its
// own: the user's caches, stores and settings are never touched. What the
// sound's loader says (an SFZ line it skipped) goes to `errors`. Returns the
// exit status: 0; 1 when the song cannot be read or prepared, or the bundle
// has no such sound or it does not load (the reason on `errors`); 2 when the
// WAV file cannot be written.
int renderSong(const HostOptions& options, const SongRenderRequest& request, std::ostream& errors);

// The sounds `loadSounds` can load from an instruments folder: the names of
// its SFZ files, sorted; none when the folder cannot be read.
std::vector<std::string> soundsInBundle(const std::filesystem::path& instruments);

}  // namespace quorel::host
