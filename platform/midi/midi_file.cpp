/*
 * Turns the bytes of a Standard MIDI File into a MidiFile in memory. readMidiFile loads the bytes
 * and hands them to parseMidiFile, which checks the header, then walks the chunks and gives the
 * body of each MTrk to a TrackReader of its own. The reader decodes one event per step and carries
 * position, absolute tick and running status from step to step. Warnings from both levels go into
 * the one list of the MidiFile, in the order they arise. The first error ends the parse, and the
 * result then holds no file at all.
 */
#include "platform/midi/midi_file.h"

#include <cstdio>
#include <fstream>
#include <system_error>

namespace quorel::midi {
namespace {

// Each byte is widened to unsigned before its shift: as a plain int, 0x80 << 24 would land in the
// sign bit. The caller must know that four bytes are there.
std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

std::uint16_t bigEndian16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::string hexByte(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// A chunk id as it can be shown: printable ASCII as it is, anything else as hex.
std::string chunkName(const std::uint8_t* id) {
  std::string name;
  for (int i = 0; i < 4; ++i) {
    if (id[i] >= 0x20 && id[i] < 0x7F) {
      name.push_back(static_cast<char>(id[i]));
    } else {
      // hexByte(0x0A) gives "0x0A"; without its first two characters it becomes \x0A.
      name += "\\x" + hexByte(id[i]).substr(2);
    }
  }
  return name;
}

// Decides whether the bytes after a chunk still look like another chunk. A space counts as
// printable, so an id padded with spaces passes.
bool printable(const std::uint8_t* id) {
  for (int i = 0; i < 4; ++i) {
    if (id[i] < 0x20 || id[i] >= 0x7F) return false;
  }
  return true;
}

// How many data bytes follow a channel status.
int dataBytes(std::uint8_t status) {
  // The low four bits are the channel and say nothing about length: 0xC5 takes one data byte, 0x93
  // takes two.
  const int kind = status & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// How many data bytes follow a system common or real-time status that has
// strayed into a file.
int strayDataBytes(std::uint8_t status) {
  switch (status) {
    case 0xF1:  // MTC quarter frame
    case 0xF3:  // song select
      return 1;
    case 0xF2:  // song position
      return 2;
    default:
      return 0;
  }
}

// Decodes the body of one MTrk chunk, for a single call of read(). It needs begin <= end <=
// bytes.size(), and it only borrows the bytes and the warning list, so both must outlive it.
class TrackReader {
 public:
  TrackReader(std::span<const std::uint8_t> bytes, std::size_t begin, std::size_t end,
              std::string where, std::vector<std::string>& warnings)
      : bytes_(bytes), pos_(begin), end_(end), where_(std::move(where)), warnings_(warnings) {}

  // The track, or nothing with error() saying why.
  std::optional<Track> read();
  const std::string& error() const { return error_; }

 private:
  // Event also stands for a skipped stray message that added nothing to the track. Incomplete
  // means the bytes ran out, which read() repairs; Failed means error_ is set and the track is
  // refused.
  enum class Step { Event, End, Incomplete, Failed };

  Step next(Track& track);
  // A variable-length quantity of at most four bytes; nothing when the track
  // ends inside it (failed() tells whether it was malformed instead).
  std::optional<std::uint32_t> quantity();
  // `at` counts from the start of the file, not of the track, because bytes_ spans the whole file.
  bool fail(std::size_t at, const std::string& what) {
    error_ = where_ + ", byte " + std::to_string(at) + ": " + what;
    return false;
  }
  void warn(const std::string& what) { warnings_.push_back(where_ + ": " + what); }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_;
  // One past the last byte of this track's body. Reads are checked against it, not against
  // bytes_.size(), or a broken track would run on into the next chunk.
  std::size_t end_;
  std::string where_;
  std::vector<std::string>& warnings_;
  // Stays empty until something malformed is met; next() relies on that to tell a malformed number
  // from one cut short.
  std::string error_;
  std::uint64_t tick_ = 0;
  // 0 until the first channel status; a real status has its high bit set, so 0 cannot be mistaken
  // for one.
  std::uint8_t running_ = 0;
  bool running_crossed_ = false;  // a meta or sysex event came since the last status
  // This flag and the next hold such warnings to one of each kind per track, however often the
  // case recurs.
  bool stray_warned_ = false;
  bool resume_warned_ = false;
};

std::optional<std::uint32_t> TrackReader::quantity() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= end_) return std::nullopt;
    const std::uint8_t byte = bytes_[pos_++];
    // Each byte adds seven bits, highest first: 0x81 0x48 gives (1 << 7) | 0x48 = 200.
    value = (value << 7) | (byte & 0x7F);
    if (!(byte & 0x80)) return value;
  }
  // Four bytes have been consumed by now, so pos_ - 4 is where the number began.
  fail(pos_ - 4, "a variable-length number longer than four bytes");
  return std::nullopt;
}

// For an event that is kept, tick_ and the track change only after its last byte has been read. An
// Incomplete step therefore leaves both at the last whole event, which is where read() puts the
// supplied End of Track.
TrackReader::Step TrackReader::next(Track& track) {
  const auto delta = quantity();
  if (!delta) return error_.empty() ? Step::Incomplete : Step::Failed;
  if (pos_ >= end_) return Step::Incomplete;
  const std::size_t statusAt = pos_;
  std::uint8_t status = bytes_[pos_];

  // Bytes that belong to no event of a file: skipped, their delta kept.
  if (status >= 0xF1 && status <= 0xFE && status != 0xF7) {
    ++pos_;
    // Stops early at a byte with the high bit set: it cannot be data, so it is left to open the
    // next delta.
    for (int i = strayDataBytes(status); i > 0 && pos_ < end_ && bytes_[pos_] < 0x80; --i) ++pos_;
    // Deltas are relative, so dropping this one would pull every later event of the track forward:
    // a skipped message at delta 10, then a note at delta 5, puts the note 15 ticks on.
    tick_ += *delta;
    if (!stray_warned_) {
      warn("skipped system message " + hexByte(status) + " at byte " + std::to_string(statusAt) +
           " (and any later ones): it has no place in a file");
      stray_warned_ = true;
    }
    return Step::Event;
  }

  Event event;
  if (status == 0xFF || status == 0xF0 || status == 0xF7) {
    ++pos_;
    if (status == 0xFF) {
      if (pos_ >= end_) return Step::Incomplete;
      event.metaType = bytes_[pos_++];
    }
    const auto length = quantity();
    if (!length) return error_.empty() ? Step::Incomplete : Step::Failed;
    // Compared with the room left before anything is copied, so a huge declared length allocates
    // nothing.
    if (*length > end_ - pos_) return Step::Incomplete;
    event.kind = status == 0xFF   ? Event::Kind::Meta
                 : status == 0xF0 ? Event::Kind::SysEx
                                  : Event::Kind::Escape;
    event.status = status;
    event.data.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                      bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + *length));
    pos_ += *length;
    running_crossed_ = running_ != 0;
  } else {
    // A byte without the high bit is already the first data byte under running status, so pos_
    // stays on it for the loop below. After 90 3C 64, a delta followed by 3E 64 is another 0x90
    // event with data 3E 64.
    if (status & 0x80) {
      running_ = status;
      ++pos_;
    } else if (!running_) {
      fail(statusAt, "data byte " + hexByte(status) + " without a status byte before it");
      return Step::Failed;
    } else if (running_crossed_ && !resume_warned_) {
      warn("running status " + hexByte(running_) + " resumed after a meta or sysex event at byte " +
           std::to_string(statusAt));
      resume_warned_ = true;
    }
    running_crossed_ = false;
    event.status = running_;
    const int count = dataBytes(running_);
    std::uint8_t data[2] = {0, 0};
    for (int i = 0; i < count; ++i) {
      if (pos_ >= end_) return Step::Incomplete;
      if (bytes_[pos_] & 0x80) {
        fail(pos_, "expected a data byte after status " + hexByte(running_) + ", found " +
                       hexByte(bytes_[pos_]));
        return Step::Failed;
      }
      data[i] = bytes_[pos_++];
    }
    event.data1 = data[0];
    event.data2 = data[1];
  }
  tick_ += *delta;
  event.tick = tick_;
  const bool end = event.kind == Event::Kind::Meta && event.metaType == meta::kEndOfTrack;
  // The first name wins, even an empty one, since the optional is then set.
  if (event.kind == Event::Kind::Meta && event.metaType == meta::kTrackName && !track.name) {
    track.name.emplace(event.data.begin(), event.data.end());
  }
  track.events.push_back(std::move(event));
  return end ? Step::End : Step::Event;
}

// Ends for any input: each step that returns Event has consumed at least two bytes, a delta and
// one more.
std::optional<Track> TrackReader::read() {
  Track track;
  for (;;) {
    const std::size_t eventStart = pos_;
    switch (next(track)) {
      case Step::Event:
        continue;
      case Step::Failed:
        return std::nullopt;
      case Step::End:
        track.endTick = tick_;
        if (pos_ < end_) {
          warn("ignored " + std::to_string(end_ - pos_) + " bytes after End of Track");
        }
        return track;
      case Step::Incomplete:
        // When the bytes ran out exactly between two events, nothing was cut off and only the
        // missing End of Track is reported.
        if (eventStart < end_) {
          warn("the event at byte " + std::to_string(eventStart) +
               " is cut off: read up to the last whole event");
        }
        Event end;
        end.kind = Event::Kind::Meta;
        end.status = 0xFF;
        end.metaType = meta::kEndOfTrack;
        end.tick = tick_;
        track.events.push_back(std::move(end));
        track.endTick = tick_;
        warn("no End of Track: supplied at tick " + std::to_string(tick_));
        return track;
    }
  }
}

ReadResult failure(std::string error) {
  ReadResult result;
  result.error = std::move(error);
  return result;
}

}  // namespace

ReadResult parseMidiFile(std::span<const std::uint8_t> bytes, const std::string& name) {
  const std::size_t size = bytes.size();
  if (size == 0) return failure(name + ": the file is empty");
  if (size > kMaxFileSize) {
    return failure(name + ": " + std::to_string(size) +
                   " bytes is more than a MIDI file may hold (" + std::to_string(kMaxFileSize) +
                   ")");
  }
  // 14 is the 8-byte chunk head plus the 6 header bytes read below, so this check keeps the fixed
  // offsets up to byte 13 in range.
  if (size < 14 || bigEndian32(bytes.data()) != 0x4D546864) {  // "MThd"
    return failure(name + ", byte 0: not a Standard MIDI File (no MThd header)");
  }
  const std::uint32_t headerLength = bigEndian32(&bytes[4]);
  if (headerLength < 6) {
    return failure(name + ", byte 4: a header of " + std::to_string(headerLength) +
                   " bytes is too short");
  }
  if (headerLength > size - 8) return failure(name + ", byte 4: the header runs past the end");

  MidiFile file;
  file.format = bigEndian16(&bytes[8]);
  const std::uint16_t declaredTracks = bigEndian16(&bytes[10]);
  const std::uint16_t division = bigEndian16(&bytes[12]);
  if (file.format > 2) {
    return failure(name + ", byte 8: unknown format " + std::to_string(file.format));
  }
  if (division & 0x8000) {
    // The high byte is the frame rate negated in two's complement: 0xE728 holds 0xE7 = -25 and
    // 0x28 = 40, so 25 frames of 40 ticks. ticksPerQuarter stays 0, which is what makes smpte()
    // true.
    const int frames = -static_cast<std::int8_t>(division >> 8);
    file.division.framesPerSecond = frames;
    file.division.ticksPerFrame = division & 0xFF;
    if ((frames != 24 && frames != 25 && frames != 29 && frames != 30) ||
        file.division.ticksPerFrame == 0) {
      return failure(name + ", byte 12: SMPTE division of " + std::to_string(frames) +
                     " frames per second and " + std::to_string(file.division.ticksPerFrame) +
                     " ticks per frame");
    }
  } else {
    // Zero must not get through: it would read as SMPTE time in Division::smpte().
    if (division == 0) return failure(name + ", byte 12: a division of 0 ticks per quarter note");
    file.division.ticksPerQuarter = division;
  }

  // Steps by the declared length, so a header longer than six bytes has its extra bytes skipped.
  std::size_t pos = 8 + std::size_t{headerLength};
  while (pos < size) {
    if (size - pos < 8 || !printable(&bytes[pos])) {
      file.warnings.push_back(name + ": ignored " + std::to_string(size - pos) +
                              " bytes after the last chunk, from byte " + std::to_string(pos));
      break;
    }
    const std::string id = chunkName(&bytes[pos]);
    const std::uint64_t length = bigEndian32(&bytes[pos + 4]);
    const std::size_t bodyStart = pos + 8;
    // At least 8 bytes remain at pos, so the subtraction cannot wrap.
    const bool cutOff = length > size - bodyStart;
    const std::size_t bodyEnd = cutOff ? size : bodyStart + length;
    if (id != "MTrk") {
      file.warnings.push_back(name + ": skipped chunk '" + id + "' at byte " + std::to_string(pos));
    } else {
      const std::string where = name + ", track " + std::to_string(file.tracks.size() + 1);
      if (cutOff) {
        file.warnings.push_back(where + ": declares " + std::to_string(length) + " bytes, " +
                                std::to_string(size - bodyStart) + " remain");
      }
      TrackReader reader(bytes, bodyStart, bodyEnd, where, file.warnings);
      auto track = reader.read();
      // One malformed track refuses the whole file, including the tracks already read.
      if (!track) return failure(reader.error());
      file.tracks.push_back(std::move(*track));
    }
    // The next chunk is sought at the declared end, wherever in the body End of Track stood.
    pos = bodyEnd;
  }

  if (file.tracks.empty()) file.warnings.push_back(name + ": no track in the file");
  if (file.tracks.size() != declaredTracks) {
    file.warnings.push_back(name + ": the header declares " + std::to_string(declaredTracks) +
                            " tracks, the file holds " + std::to_string(file.tracks.size()));
  }
  if (file.format == 0 && file.tracks.size() > 1) {
    file.warnings.push_back(name + ": format 0 with " + std::to_string(file.tracks.size()) +
                            " tracks: read as format 1");
  }
  ReadResult result;
  result.file = std::move(file);
  return result;
}

ReadResult readMidiFile(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return failure(name + ": not a regular file");
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return failure(name + ": " + ec.message());
  // Checked before the buffer is allocated, as parseMidiFile's own check would come too late for
  // that.
  if (size > kMaxFileSize) {
    return failure(name + ": " + std::to_string(size) +
                   " bytes is more than a MIDI file may hold (" + std::to_string(kMaxFileSize) +
                   ")");
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  // A file that yields fewer bytes than its stated size fails here instead of being parsed with
  // zeros at its end.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return failure(name + ": cannot be read");
  }
  return parseMidiFile(bytes, name);
}

}  // namespace quorel::midi
