#pragma once

#include <cstdint>
#include <vector>

#include "platform/midi/midi_file.h"
#include "platform/sequencer/tempo_map.h"

namespace quorel::sequencer {

struct TimeSignature {
  double beat = 0.0;
  int numerator = 4;
  int denominator = 4;
};

// How the ticks of a MIDI file become beats, and the file's tempo map and time
// signatures in beats. Metrical files count ticks per quarter note; SMPTE files
// count real time, which becomes beats at the tempo map's 120 BPM. Tempo events
// come from every track of a format 0 or 1 file, and from the first sequence of
// a format 2 file (its sequences are independent; the first is the song).
class FileTiming {
 public:
  explicit FileTiming(const midi::MidiFile& file);

  double beatOf(std::uint64_t tick) const { return static_cast<double>(tick) * beats_per_tick_; }
  const TempoMap& tempoMap() const { return tempo_map_; }
  const std::vector<TimeSignature>& timeSignatures() const { return signatures_; }

 private:
  double beats_per_tick_ = 0.0;
  TempoMap tempo_map_;
  std::vector<TimeSignature> signatures_;
};

}  // namespace quorel::sequencer
