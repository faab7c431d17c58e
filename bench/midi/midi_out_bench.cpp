// MIDI out timing: from a note's due time on the app's clock to the frame on
// which a JACK MIDI client receives it. Goals: the same delay for every note
// (0 frames of jitter) and at most one period of it. The peer, measured in
// the same run on the same server, is RtMidi's JACK back end sending each
// note at its due time, which puts it at the start of the next period.
//
//   quorel_midi_bench [--notes N] [--period FRAMES]
//
// Starts a JACK server of its own (dummy driver, 48 kHz).

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "jack_midi_client.h"
#include "platform/core/clock.h"
#include "platform/midi/system_midi.h"

namespace {

using quorel::testing::MidiCaptureClient;

struct Figures {
  long long minDelay = 0, maxDelay = 0, medianDelay = 0;
  std::size_t heard = 0;
  // Notes the sending thread handed over after their due time (the machine
  // was busy): no design can place those on time, so they are counted apart.
  std::size_t sentLate = 0;
  long long maxDelayOfLate = 0;
};

// JACK's own clock as the app's: the distance between the two clocks, which
// the manager measures once (to within a microsecond), is then exactly 0 and
// the figures show the placement alone.
class JackClock final : public quorel::Clock {
 public:
  double now() const override { return static_cast<double>(jack_get_time()) * 1e-6; }
};

// Sends `notes` notes 2.1 ms apart through `send(message, due)`, each handed
// over between 0 and 3 ms before its due time (`lead` false: at its due time),
// and measures where each arrived.
template <class Send>
Figures measure(MidiCaptureClient& capture, const quorel::Clock& clock, int notes, bool lead,
                Send send) {
  const std::size_t first = capture.count();
  std::mt19937 random(7);
  std::uniform_real_distribution<double> early(0.0, 0.003);
  std::vector<bool> late;
  const double start = clock.now() + 0.05;
  for (int i = 0; i < notes; ++i) {
    // On a whole microsecond, as JACK's clock counts.
    const double due = std::round((start + 0.0021 * i) * 1e6) * 1e-6;
    const double sendAt = lead ? due - early(random) : due;
    while (clock.now() < sendAt) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const std::uint8_t bytes[3] = {0x90, static_cast<std::uint8_t>(i % 128), 100};
    capture.expectAt(bytes[1], static_cast<jack_time_t>(std::llround(due * 1e6)));
    send(bytes, due);
    late.push_back(lead && clock.now() > due);
  }
  quorel::testing::waitFor([&] { return capture.count() >= first + late.size(); },
                           std::chrono::seconds(5));
  const auto heard = capture.heard();
  std::vector<long long> delays;
  Figures f;
  for (std::size_t i = 0; i < late.size() && first + i < heard.size(); ++i) {
    const long long delay = static_cast<long long>(heard[first + i].frame) -
                            static_cast<long long>(heard[first + i].dueFrame);
    ++f.heard;
    if (late[i]) {
      ++f.sentLate;
      f.maxDelayOfLate = std::max(f.maxDelayOfLate, delay);
    } else {
      delays.push_back(delay);
    }
  }
  if (delays.empty()) return f;
  std::sort(delays.begin(), delays.end());
  f.minDelay = delays.front();
  f.maxDelay = delays.back();
  f.medianDelay = delays[delays.size() / 2];
  return f;
}

void print(const char* name, const Figures& f, int notes, std::uint32_t period) {
  std::printf(
      "%-28s heard %zu/%d  delay min %lld  median %lld  max %lld frames  jitter %lld frames", name,
      f.heard, notes, f.minDelay, f.medianDelay, f.maxDelay, f.maxDelay - f.minDelay);
  std::printf("  (goal: jitter 0, delay <= %u)\n", period);
  if (f.sentLate > 0) {
    std::printf("%-28s %zu handed over after their due time, delayed up to %lld frames\n", "",
                f.sentLate, f.maxDelayOfLate);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int notes = 500;
  std::uint32_t period = 256;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--notes") == 0) notes = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--period") == 0) {
      period = static_cast<std::uint32_t>(std::max(16, std::atoi(argv[i + 1])));
    }
  }

  const auto dir =
      std::filesystem::temp_directory_path() / ("quorel-midi-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  jack_set_error_function([](const char*) {});
  jack_set_info_function([](const char*) {});
  int status = 1;
  {
    quorel::testing::JackServer server(dir, period);
    setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    MidiCaptureClient capture;
    if (!server.started() ||
        !quorel::testing::waitFor([&] { return server.exited() || capture.open(server.name()); }) ||
        !capture.client()) {
      std::fprintf(stderr, "the JACK server did not come up\n");
    } else {
      JackClock clock;
      auto manager = quorel::midi::openJackMidiManager(clock, "Quorel", {});
      if (!manager || !manager->createVirtualOutput("Quorel MIDI-OUT") ||
          !manager->connectToFirstDestination()) {
        std::fprintf(stderr, "the MIDI output could not be opened\n");
      } else {
        std::printf("MIDI out, %d notes, period %u frames at 48 kHz\n", notes, period);
        const Figures ours =
            measure(capture, clock, notes, true, [&](const std::uint8_t* bytes, double due) {
              manager->send({{bytes[0], bytes[1], bytes[2]}, 3}, due);
            });
        print("Quorel MIDI-OUT (stamped)", ours, notes, period);

        try {
          RtMidiOut peer(RtMidi::UNIX_JACK, "rtmidi-peer");
          peer.openVirtualPort("out");
          const auto ports = [&] {
            std::vector<std::string> names;
            if (const char** found = jack_get_ports(capture.client(), "rtmidi-peer:", nullptr, 0)) {
              for (const char** p = found; *p; ++p) names.emplace_back(*p);
              jack_free(found);
            }
            return names;
          }();
          if (ports.empty() ||
              jack_connect(capture.client(), ports[0].c_str(), "midi-capture:in")) {
            std::fprintf(stderr, "the peer could not be connected\n");
          } else {
            const Figures rt =
                measure(capture, clock, notes, false,
                        [&](const std::uint8_t* bytes, double) { peer.sendMessage(bytes, 3); });
            print("RtMidi JACK (sent on time)", rt, notes, period);
          }
        } catch (const RtMidiError& e) {
          std::fprintf(stderr, "peer: %s\n", e.getMessage().c_str());
        }
        status = ours.heard == static_cast<std::size_t>(notes) ? 0 : 1;
      }
    }
  }
  std::filesystem::remove_all(dir);
  return status;
}
