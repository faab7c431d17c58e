// The SoundFont reader over arbitrary bytes: a bank it reads, or a reason it
// refuses one, within bounds; and what it reads builds presets the player
// can play, every sample read or decoded (Ogg Vorbis too) from those bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/audio/instruments/soundfont/preset_set.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sf = quorel::audio::soundfont;
  const auto source = sf::memoryBank(std::span(data, size));
  const sf::ReadResult bank = sf::readBank(*source, "fuzz.sf2");
  if (!bank) return 0;
  sf::buildWholeBank(*source, *bank.bank);
  return 0;
}
