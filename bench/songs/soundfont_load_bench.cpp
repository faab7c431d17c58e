// Loads the whole of a SoundFont bank into a General MIDI player, as a player
// that may be asked for any preset must, and says how long it took and what
// it holds. run.sh measures this process's time and peak memory against
// FluidSynth loading the same bank.
//
//   quorel_soundfont_load_bench BANK.sf2|.sf3
#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/audio/instruments/soundfont/general_midi_player.h"
#include "platform/audio/instruments/soundfont/preset_set.h"

int main(int argc, char** argv) {
  namespace sf = quorel::audio::soundfont;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s BANK\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  const auto source = sf::openBankFile(argv[1], error);
  if (!source) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const sf::ReadResult bank = sf::readBank(*source, argv[1]);
  if (!bank) {
    std::fprintf(stderr, "%s\n", bank.error.c_str());
    return 1;
  }
  sf::PresetSetResult presets = sf::buildWholeBank(*source, *bank.bank);
  const std::size_t programs = presets.set->programs.size(), regions = presets.set->regions;
  const double megabytes = static_cast<double>(presets.set->samples.bytes) / 1e6;
  quorel::audio::GeneralMidiPlayer player;
  player.play(std::move(presets.set));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu presets, %zu regions, %.1f MB of samples in %.2f s\n", programs, regions,
              megabytes, seconds);
  return 0;
}
