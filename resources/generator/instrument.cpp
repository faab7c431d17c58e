/*
 * Turns an instrument's key range into zones, one per sampled root key, and writes the SFZ text
 * that sends each zone and velocity layer to its WAV file. The sample paths in that text depend
 * only on the instrument's name, the zone's root and the layer index, so whoever stores the
 * samples must use the same three values.
 */
#include "instrument.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace quorel::instruments {

std::vector<Zone> zonesOf(const Instrument& instrument) {
  // Roots fall on the range's ends and every keyStep keys between, so the
  // lowest and highest notes play their own samples unshifted.
  const int below = instrument.keyStep / 2;
  const int above = instrument.keyStep - 1 - below;
  std::vector<Zone> zones;
  // The loop tests a zone's lower edge, not its root, so keys left over at the top still get a
  // zone. With keys 40 to 45 and a step of 3, root 43 covers 42 to 44, and root 46 still enters
  // because its zone starts at 45. keyStep must be at least 1 for the loop to advance.
  for (int root = instrument.lowKey; root - below <= instrument.highKey;
       root += instrument.keyStep) {
    const int low = std::max(root - below, instrument.lowKey);
    const int high = std::min(root + above, instrument.highKey);
    // A root above the range is pulled down to the zone's top key: 46 becomes 45 in that example.
    zones.push_back({low, high, std::min(root, high)});
  }
  return zones;
}

std::string samplePath(const Instrument& instrument, const Zone& zone, int layerIndex) {
  char name[32];
  std::snprintf(name, sizeof name, "%03d_v%d.wav", zone.rootKey, layerIndex + 1);
  return instrument.name + "/" + name;
}

std::string sfzText(const Instrument& instrument) {
  std::ostringstream out;
  out << "// " << instrument.description << "\n"
      << "// Synthesised by the bundle's instrument generator; not to be edited by hand.\n\n"
      << "<global>\n"
      << "ampeg_release=" << instrument.releaseSeconds << "\n"
      << "amp_veltrack=100\n"
      // The notes ring out and are faded to silence; nothing loops.
      << "loop_mode=no_loop\n"
      << "volume=" << instrument.volumeDb << "\n";
  const auto zones = zonesOf(instrument);
  for (std::size_t layer = 0; layer < instrument.layers.size(); ++layer) {
    const auto& velocities = instrument.layers[layer];
    out << "\n<group>\nlovel=" << velocities.lowVelocity << " hivel=" << velocities.highVelocity
        << "\n";
    for (const auto& zone : zones) {
      out << "<region> sample=" << samplePath(instrument, zone, static_cast<int>(layer))
          << " lokey=" << zone.lowKey << " hikey=" << zone.highKey
          << " pitch_keycenter=" << zone.rootKey << "\n";
    }
  }
  return out.str();
}

}  // namespace quorel::instruments
