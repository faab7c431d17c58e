#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/audio/instruments/sfz/sfz_region.h"
#include "platform/audio/instruments/sfz/sfz_sample.h"
#include "platform/audio/instruments/soundfont/sf2_file.h"
#include "platform/audio/instruments/soundfont/sf2_zones.h"

namespace quorel::audio::soundfont {

// initialAttenuation is taken at 0.4 of its value, as the E-mu hardware the
// format was made for and FluidSynth take it (banks are voiced for that):
// 100 cB of it lower a zone by 4 dB. The velocity and controller curves of
// the default modulators are taken at their full 96 dB, as both take them.
inline constexpr float kAttenuationScale = 0.4f;

// A zone as a region of the SFZ sampler's engine, in its units: the key and
// velocity ranges, the root key and tuning, the loop on the loaded sample,
// the level and pan, the volume envelope (its decay and release falling
// straight in dB, 100 dB over the stated time), the modulation envelope to
// pitch and cutoff, the modulation LFO (pitch, cutoff, volume) and the
// vibrato LFO (pitch, and with `modulationWheel` the wheel's 50 cents), the low-pass
// filter with its resonance and the velocity's pull on the cutoff, and the
// exclusive class, made unique to the preset (`exclusiveBase`) so that two
// presets never cut each other. A two-channel sample stands for the zone and
// its hard-panned partner on the other side: each side plays on its own.
// Modulators it cannot play are added to `unplayedModulators`.
sfz::RegionDesc regionFor(const ResolvedZone& zone, const SampleHeader& header,
                          const sfz::Sample& sample, std::int64_t exclusiveBase,
                          bool modulationWheel, std::size_t& unplayedModulators);

}  // namespace quorel::audio::soundfont
