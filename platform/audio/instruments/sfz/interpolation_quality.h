#pragma once

namespace quorel::audio {

enum class InterpolationQuality {
  Default,  // real-time playback: at least 50 dB SINAD
  High,     // offline rendering: at least 75 dB SINAD
  // General MIDI playback: a 4-point cubic, the interpolation other General
  // MIDI players use by default and their banks are voiced for, at a fraction
  // of the 8-tap sinc's cost: at least 32 dB SINAD on an 8 kHz sine, far more
  // on the lower partials that carry most of a bank's sound.
  Cubic,
};

}  // namespace quorel::audio
