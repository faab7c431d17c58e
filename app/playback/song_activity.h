#pragma once

namespace quorel {

// Whether the song sequencer is playing a song right now. Playback's stop
// operations leave the song's notes alone while it is; the sequencer supplies
// the answer once it exists.
class SongActivity {
 public:
  virtual ~SongActivity() = default;
  virtual bool isSongPlaying() const = 0;
};

}  // namespace quorel
