#pragma once

// A JACK MIDI client that records what reaches its input, on the frame it
// arrived, and plays what it is given into its output; with the JACK server
// of the test's own it meets.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "jack_server.h"

namespace quorel::testing {

// One MIDI message as the client heard it: the frame it arrived on (the
// period's first frame plus the event's offset) and its bytes.
struct HeardMidi {
  std::uint64_t frame = 0;
  // The frame of the note's due time (see expectAt), as JACK maps it in the
  // period the message arrived in; 0 when none was given.
  std::uint64_t dueFrame = 0;
  std::array<std::uint8_t, 3> bytes{};
  std::uint8_t size = 0;
};

// The client "midi-capture" with the input "in" and the output "out".
class MidiCaptureClient {
 public:
  static constexpr std::size_t kCapacity = 16384;

  bool open(const std::string& server) {
    jack_status_t status{};
    client_ = jack_client_open("midi-capture",
                               static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                               &status, server.c_str());
    if (!client_) return false;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &MidiCaptureClient::process, this);
    return in_ && out_ && jack_activate(client_) == 0;
  }
  ~MidiCaptureClient() { close(); }
  // Also after its server went away: a client must still be closed.
  void close() {
    if (client_) jack_client_close(client_);
    client_ = nullptr;
    in_ = nullptr;
    out_ = nullptr;
  }
  jack_client_t* client() const { return client_; }

  std::size_t count() const { return count_.load(std::memory_order_acquire); }
  // What was heard so far, in order.
  std::vector<HeardMidi> heard() const {
    return std::vector<HeardMidi>(heard_.begin(),
                                  heard_.begin() + static_cast<std::ptrdiff_t>(count()));
  }

  // The due time, on JACK's clock in microseconds, of the next message with
  // this note number.
  void expectAt(std::uint8_t note, jack_time_t usecs) {
    due_[note & 0x7F].store(usecs, std::memory_order_release);
  }

  // Plays these raw messages from "out" in the next period, each on its own
  // frame (at most 64, each up to 16 bytes); false while earlier ones wait.
  bool play(const std::vector<std::vector<std::uint8_t>>& messages) {
    if (to_play_count_.load(std::memory_order_acquire) != 0) return false;
    for (std::size_t i = 0; i < messages.size() && i < to_play_.size(); ++i) {
      to_play_[i].size = std::min<std::size_t>(messages[i].size(), 16);
      std::copy_n(messages[i].begin(), to_play_[i].size, to_play_[i].bytes.begin());
    }
    to_play_count_.store(std::min(messages.size(), to_play_.size()), std::memory_order_release);
    return true;
  }

 private:
  // JACK hands a port's buffer from the writing client's callback to ours
  // through futexes inside libjack, which ThreadSanitizer cannot see, so every
  // read here would be reported as a race. Reporting even a suppressed race
  // stalls this callback past its period (symbolising takes seconds), JACK
  // stops waiting for it, and the test hears nothing more. So this callback is
  // not instrumented at all, and copies bytes both ways without a memcpy call,
  // which the sanitizer would check: our own callback then reads and writes
  // the ports with nothing to report. What the test thread reads stays checked.
  __attribute__((no_sanitize("thread"))) static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<MidiCaptureClient*>(arg);
    const jack_nframes_t first = jack_last_frame_time(self->client_);
    void* in = jack_port_get_buffer(self->in_, frames);
    const jack_nframes_t events = jack_midi_get_event_count(in);
    std::size_t n = self->count_.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < events && n < kCapacity; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, in, i) != 0) continue;
      HeardMidi& h = self->heard_[n++];
      h.frame = static_cast<std::uint64_t>(first) + event.time;
      h.size = static_cast<std::uint8_t>(std::min<std::size_t>(event.size, 3));
      const volatile std::uint8_t* bytes = event.buffer;
      for (std::size_t k = 0; k < h.size; ++k) h.bytes[k] = bytes[k];
      const jack_time_t due = h.size > 1 ? self->due_[h.bytes[1] & 0x7F].load() : 0;
      h.dueFrame = due ? jack_time_to_frames(self->client_, due) : 0;
    }
    self->count_.store(n, std::memory_order_release);

    void* out = jack_port_get_buffer(self->out_, frames);
    jack_midi_clear_buffer(out);
    if (const std::size_t k = self->to_play_count_.load(std::memory_order_acquire)) {
      for (std::size_t i = 0; i < k; ++i) {
        const Raw& raw = self->to_play_[i];
        volatile std::uint8_t* bytes =
            jack_midi_event_reserve(out, static_cast<jack_nframes_t>(i), raw.size);
        if (!bytes) break;
        for (std::size_t b = 0; b < raw.size; ++b) bytes[b] = raw.bytes[b];
      }
      self->to_play_count_.store(0, std::memory_order_release);
    }
    return 0;
  }

  struct Raw {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t size = 0;
  };

  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  jack_port_t* out_ = nullptr;
  std::vector<HeardMidi> heard_ = std::vector<HeardMidi>(kCapacity);
  std::atomic<std::size_t> count_{0};
  std::array<std::atomic<jack_time_t>, 128> due_{};
  std::array<Raw, 64> to_play_{};
  std::atomic<std::size_t> to_play_count_{0};
};

}  // namespace quorel::testing
