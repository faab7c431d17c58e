/*
 * Derives a file's beat scale, tempo map and time signatures in one pass over its events, all in
 * the constructor. The scale must be set first, because beatOf() places each change with it.
 */
#include "platform/sequencer/file_timing.h"

#include <algorithm>

namespace quorel::sequencer {
namespace {

double smpteFramesPerSecond(int frames) {
  return frames == 29 ? 30000.0 / 1001.0 : frames;  // 29 stands for 29.97 drop frame
}

}  // namespace

FileTiming::FileTiming(const midi::MidiFile& file) {
  const midi::Division& division = file.division;
  const bool smpte = division.smpte();
  if (smpte) {
    const double ticksPerSecond =
        smpteFramesPerSecond(division.framesPerSecond) * division.ticksPerFrame;
    // Beats per second divided by ticks per second: 25 frames of 40 ticks make 1000 ticks a
    // second, and at 120 BPM one tick is 2 / 1000 = 0.002 beat.
    beats_per_tick_ = 1e6 / TempoMap::kDefaultMicrosPerQuarter / ticksPerSecond;
  } else {
    beats_per_tick_ = 1.0 / division.ticksPerQuarter;
  }

  std::vector<TempoMap::Change> changes;
  const std::size_t tempoTracks =
      file.format == 2 ? std::min<std::size_t>(1, file.tracks.size()) : file.tracks.size();
  for (std::size_t t = 0; t < tempoTracks; ++t) {
    for (const midi::Event& event : file.tracks[t].events) {
      if (event.kind != midi::Event::Kind::Meta) continue;
      if (event.metaType == midi::meta::kTempo && event.data.size() >= 3 && !smpte) {
        // Three bytes, highest first: 07 A1 20 is 500000 microseconds per quarter note.
        const double micros = (event.data[0] << 16) | (event.data[1] << 8) | event.data[2];
        changes.push_back({beatOf(event.tick), micros});
      } else if (event.metaType == midi::meta::kTimeSignature && event.data.size() >= 2 &&
                 event.data[1] < 8) {
        // The denominator is stored as a power of two: 3 means 8. The bound above keeps it at 128
        // or less.
        signatures_.push_back({beatOf(event.tick), event.data[0], 1 << event.data[1]});
      }
    }
  }
  tempo_map_ = TempoMap(std::move(changes));
  // Tracks were read one after another, so their signatures interleave in time; equal beats keep
  // file order.
  std::stable_sort(signatures_.begin(), signatures_.end(),
                   [](const TimeSignature& a, const TimeSignature& b) { return a.beat < b.beat; });
}

}  // namespace quorel::sequencer
