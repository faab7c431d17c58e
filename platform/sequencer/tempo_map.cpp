/*
 * Converts between beats and seconds over segments of constant tempo. The constructor cleans and
 * sorts the changes and stores the seconds at which each segment starts; the conversions then find
 * the segment by binary search and go on linearly from its start.
 */
#include "platform/sequencer/tempo_map.h"

#include <algorithm>
#include <cmath>

namespace quorel::sequencer {

TempoMap::TempoMap(std::vector<Change> changes) {
  // A stable sort keeps changes at one beat in the order given, so the last one can overwrite the
  // others below.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.beat < b.beat; });
  // A default segment at beat 0 means the searches always find a segment to step back to.
  segments_.push_back(Change{});
  for (const Change& change : changes) {
    // Written as a negation so that NaN is refused too.
    if (!(change.microsPerQuarter > 0) || !std::isfinite(change.microsPerQuarter) ||
        !std::isfinite(change.beat)) {
      continue;
    }
    const double beat = std::max(change.beat, 0.0);
    if (beat == segments_.back().beat) {
      segments_.back().microsPerQuarter = change.microsPerQuarter;
    } else {
      segments_.push_back(Change{beat, change.microsPerQuarter});
    }
  }
  segment_seconds_.resize(segments_.size());
  double seconds = 0.0;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (i > 0) {
      seconds +=
          (segments_[i].beat - segments_[i - 1].beat) * segments_[i - 1].microsPerQuarter / 1e6;
    }
    // With 120 BPM up to beat 4 and 60 BPM after it, the starts are 0 s and 2 s; beat 6 is then 2
    // + 2 = 4 s.
    segment_seconds_[i] = seconds;
  }
}

double TempoMap::secondsForBeats(double beats) const {
  if (beats < 0) return -secondsForBeats(-beats);
  // The last segment that starts at or before `beats`.
  const auto it = std::upper_bound(segments_.begin(), segments_.end(), beats,
                                   [](double b, const Change& c) { return b < c.beat; });
  const std::size_t i = static_cast<std::size_t>(it - segments_.begin()) - 1;
  return segment_seconds_[i] + (beats - segments_[i].beat) * segments_[i].microsPerQuarter / 1e6;
}

double TempoMap::beatsForSeconds(double seconds) const {
  if (seconds < 0) return -beatsForSeconds(-seconds);
  const auto it = std::upper_bound(segment_seconds_.begin(), segment_seconds_.end(), seconds);
  const std::size_t i = static_cast<std::size_t>(it - segment_seconds_.begin()) - 1;
  return segments_[i].beat + (seconds - segment_seconds_[i]) * 1e6 / segments_[i].microsPerQuarter;
}

double TempoMap::bpmAt(double beat) const {
  const auto it = std::upper_bound(segments_.begin(), segments_.end(), std::max(beat, 0.0),
                                   [](double b, const Change& c) { return b < c.beat; });
  // Microseconds per minute over microseconds per beat: 500000 gives 120.
  return 60e6 / std::prev(it)->microsPerQuarter;
}

}  // namespace quorel::sequencer
