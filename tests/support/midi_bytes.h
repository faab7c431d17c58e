#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quorel::testing {

// A small Standard MIDI File written byte by byte, for tests that need a song
// of their own: format 1, a tempo track, then one track of notes.
class MidiBytes {
 public:
  explicit MidiBytes(int ticksPerQuarter = 480) : tpq_(ticksPerQuarter) {}

  // Tempo changes of the tempo track, in beats, in order.
  MidiBytes& tempo(double beat, double bpm) {
    tempos_.push_back({beat, bpm});
    return *this;
  }
  MidiBytes& note(double beat, double beats, int note, int velocity = 100, int channel = 0) {
    notes_.push_back({beat, beats, note, velocity, channel});
    return *this;
  }
  // A channel message other than a note (a program change, a controller) at
  // its beat, before the notes that start there.
  MidiBytes& message(double beat, int status, int data1, int data2 = -1) {
    std::string bytes{static_cast<char>(status), static_cast<char>(data1)};
    if (data2 >= 0) bytes.push_back(static_cast<char>(data2));
    messages_.push_back({ticks(beat), bytes});
    return *this;
  }
  // A system-exclusive message at its beat: `body` is what goes between F0
  // and F7 (at most 126 bytes, its length one byte).
  MidiBytes& sysex(double beat, const std::vector<std::uint8_t>& body) {
    std::string bytes{static_cast<char>(0xF0), static_cast<char>(body.size() + 1)};
    bytes.append(body.begin(), body.end());
    bytes.push_back(static_cast<char>(0xF7));
    messages_.push_back({ticks(beat), bytes});
    return *this;
  }
  MidiBytes& endAt(double beat) {
    end_ = beat;
    return *this;
  }

  std::string bytes() const {
    std::string file = "MThd";
    put32(file, 6);
    put16(file, 1);
    put16(file, 2);
    put16(file, static_cast<std::uint16_t>(tpq_));

    std::vector<Event> tempoTrack;
    for (const auto& t : tempos_) {
      const auto micros = static_cast<std::uint32_t>(60e6 / t.bpm + 0.5);
      tempoTrack.push_back({ticks(t.beat),
                            {static_cast<char>(0xFF), 0x51, 0x03, static_cast<char>(micros >> 16),
                             static_cast<char>(micros >> 8), static_cast<char>(micros)}});
    }
    std::vector<Event> noteTrack = messages_;
    for (const auto& n : notes_) {
      noteTrack.push_back({ticks(n.beat),
                           {static_cast<char>(0x90 | n.channel), static_cast<char>(n.note),
                            static_cast<char>(n.velocity)}});
      noteTrack.push_back({ticks(n.beat + n.beats),
                           {static_cast<char>(0x80 | n.channel), static_cast<char>(n.note), 0}});
    }
    appendTrack(file, tempoTrack, 0);
    appendTrack(file, noteTrack, ticks(end_));
    return file;
  }

 private:
  struct Tempo {
    double beat, bpm;
  };
  struct Note {
    double beat, beats;
    int note, velocity, channel;
  };
  struct Event {
    std::uint32_t tick;
    std::string bytes;
  };

  std::uint32_t ticks(double beat) const { return static_cast<std::uint32_t>(beat * tpq_ + 0.5); }
  static void put32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s));
  }
  static void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
  }
  static void putQuantity(std::string& out, std::uint32_t v) {
    char bytes[5];
    int n = 0;
    do {
      bytes[n++] = static_cast<char>(v & 0x7F);
      v >>= 7;
    } while (v);
    while (n > 1) out.push_back(static_cast<char>(bytes[--n] | 0x80));
    out.push_back(bytes[0]);
  }
  static void appendTrack(std::string& file, std::vector<Event> events, std::uint32_t end) {
    // Ends before starts at one tick, then in the order given.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
      if (a.tick != b.tick) return a.tick < b.tick;
      return (a.bytes[0] & 0xF0) == 0x80 && (b.bytes[0] & 0xF0) != 0x80;
    });
    std::string body;
    std::uint32_t now = 0;
    for (const auto& e : events) {
      putQuantity(body, e.tick - now);
      now = e.tick;
      body += e.bytes;
    }
    putQuantity(body, end > now ? end - now : 0);
    body += std::string("\xFF\x2F\x00", 3);
    file += "MTrk";
    put32(file, static_cast<std::uint32_t>(body.size()));
    file += body;
  }

  int tpq_;
  std::vector<Tempo> tempos_;
  std::vector<Note> notes_;
  std::vector<Event> messages_;
  double end_ = 0.0;
};

}  // namespace quorel::testing
