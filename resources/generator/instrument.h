#pragma once

#include <functional>
#include <string>
#include <vector>

// What the generator needs to know to sample one instrument and describe it in
// an SFZ file.
namespace quorel::instruments {

struct VelocityLayer {
  int lowVelocity;
  int highVelocity;
  int renderVelocity;  // the velocity the layer's samples are played at
};

struct Instrument {
  std::string name;  // the SFZ file is <name>.sfz, its samples sit in <name>/
  std::string description;
  int lowKey;
  int highKey;
  int keyStep;  // one sample every keyStep semitones
  std::vector<VelocityLayer> layers;
  double releaseSeconds;
  double volumeDb;
  // A note as mono samples at the generator's rate, at any level: the
  // generator normalises it.
  std::function<std::vector<double>(int note, int velocity)> render;
};

// One sampled note and the keys it answers.
struct Zone {
  int lowKey;
  int highKey;
  int rootKey;
};

// Splits the playable range into adjacent zones of up to keyStep keys, each
// rooted at its middle key, so no note is shifted by more than keyStep / 2
// semitones.
std::vector<Zone> zonesOf(const Instrument& instrument);

// The sample's file name relative to the SFZ file.
std::string samplePath(const Instrument& instrument, const Zone& zone, int layerIndex);

// The SFZ text that maps every zone and layer to its sample.
std::string sfzText(const Instrument& instrument);

Instrument piano();
Instrument acousticGuitar();
Instrument electricBass();

}  // namespace quorel::instruments
