#pragma once

#include <vector>

namespace quorel::sequencer {

// Beats (quarter notes) and seconds of one song, both ways, through any number
// of tempo changes. Before the first change, and without any, the tempo is
// 120 BPM, as in a MIDI file without tempo events.
class TempoMap {
 public:
  static constexpr double kDefaultMicrosPerQuarter = 500000.0;  // 120 BPM

  struct Change {
    double beat = 0.0;
    double microsPerQuarter = kDefaultMicrosPerQuarter;
  };

  TempoMap() : TempoMap(std::vector<Change>{}) {}
  // Changes in any order; of several at one beat the last given holds.
  // Non-positive tempi are ignored.
  explicit TempoMap(std::vector<Change> changes);

  // Seconds from beat 0 to `beats`; a negative count gives the negative of
  // its magnitude's seconds.
  double secondsForBeats(double beats) const;
  // The beat reached after `seconds` from beat 0; the sign is kept as above.
  double beatsForSeconds(double seconds) const;
  double bpmAt(double beat) const;

  // The changes in force, in beat order, starting at beat 0.
  const std::vector<Change>& changes() const { return segments_; }

 private:
  std::vector<Change> segments_;
  std::vector<double> segment_seconds_;  // seconds at each segment's start
};

}  // namespace quorel::sequencer
