#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorel::midi {

// A Standard MIDI File as read, before any musical meaning is given to it:
// every track's events in order with their absolute tick.
//
// Real files are often broken, and a user expects the song to load wherever it
// can. The reader is tolerant where a rule can say what the file meant, and
// records each such rule it applied as a warning:
//   - a chunk other than MTrk is skipped;
//   - a track whose declared length runs past the end of the file is read up
//     to its last whole event;
//   - a track without End of Track gets one at its last event;
//   - bytes after the last whole chunk are ignored;
//   - running status survives meta and sysex events, as many writers assume;
//   - system common and real-time bytes (F1-F6, F8-FE), which have no place in
//     a file, are skipped with their data bytes;
//   - a format 0 file with more than one track is read as format 1.
// Anything else that cannot be read is refused with an error that names the
// file, the track and the byte offset. Memory and time are bounded by the
// file's size, whatever the file declares.

struct Division {
  // Ticks per quarter note; 0 for SMPTE time.
  std::uint16_t ticksPerQuarter = 0;
  // SMPTE time: frames per second (24, 25, 29 for 29.97 drop frame, 30) and
  // ticks per frame; both 0 for metrical time.
  int framesPerSecond = 0;
  int ticksPerFrame = 0;

  bool smpte() const { return ticksPerQuarter == 0; }
};

struct Event {
  enum class Kind : std::uint8_t {
    Channel,  // a channel message: status (with channel), data1, data2
    Meta,     // metaType, data
    SysEx,    // F0 packet: data without the F0, as stored (usually ending F7)
    Escape,   // F7 packet: raw bytes to send as they are
  };

  std::uint64_t tick = 0;
  Kind kind = Kind::Channel;
  std::uint8_t status = 0;  // channel messages; 0xFF, 0xF0 or 0xF7 for the others
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  std::uint8_t metaType = 0;
  std::vector<std::uint8_t> data;  // meta, sysex and escape payloads

  bool isNoteOn() const { return kind == Kind::Channel && (status & 0xF0) == 0x90 && data2 > 0; }
  // A note-off, or a note-on with velocity 0, which means the same.
  bool isNoteOff() const {
    return kind == Kind::Channel &&
           ((status & 0xF0) == 0x80 || ((status & 0xF0) == 0x90 && data2 == 0));
  }
  int channel() const { return status & 0x0F; }
};

// Meta event types the rest of the system reads.
namespace meta {
inline constexpr std::uint8_t kTrackName = 0x03;
inline constexpr std::uint8_t kEndOfTrack = 0x2F;
inline constexpr std::uint8_t kTempo = 0x51;
inline constexpr std::uint8_t kTimeSignature = 0x58;
}  // namespace meta

struct Track {
  std::vector<Event> events;  // in file order, ending with End of Track
  // The tick of End of Track: the track's length as the file states it.
  std::uint64_t endTick = 0;
  std::optional<std::string> name;  // the first track-name meta event
};

struct MidiFile {
  int format = 0;  // as declared: 0, 1 or 2
  Division division;
  std::vector<Track> tracks;
  std::vector<std::string> warnings;  // each tolerance rule applied, with where
};

struct ReadResult {
  std::optional<MidiFile> file;
  std::string error;  // when !file: what, in which file, track and byte

  explicit operator bool() const { return file.has_value(); }
};

// The largest file the reader takes: far beyond any song (the largest of
// thousands of real files is a few hundred kilobytes), small enough that a
// hostile file of two-byte events cannot make the reader hold more than a few
// hundred megabytes.
inline constexpr std::size_t kMaxFileSize = 16u << 20;

// Reads `bytes` as a Standard MIDI File; `name` is how errors and warnings
// name the file.
ReadResult parseMidiFile(std::span<const std::uint8_t> bytes, const std::string& name);

// Reads a regular file of at most kMaxFileSize bytes and parses it.
ReadResult readMidiFile(const std::filesystem::path& path);

}  // namespace quorel::midi
