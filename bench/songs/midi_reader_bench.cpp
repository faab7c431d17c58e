// How fast the MIDI file reader takes real files: every file given is read from
// memory again and again for about a second; prints files per second and MB per
// second over all of them, and each file's time. Files it refuses count too:
// refusing is work it must do as fast.
//
//   quorel_midi_reader_bench FILE...

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/midi/midi_file.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Input {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Input> inputs;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "quorel_midi_reader_bench: cannot open %s\n", argv[i]);
      return 2;
    }
    Input input{argv[i], {std::istreambuf_iterator<char>(in), {}}};
    inputs.push_back(std::move(input));
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: quorel_midi_reader_bench FILE...\n");
    return 2;
  }

  std::size_t totalBytes = 0;
  double totalSeconds = 0.0;
  std::size_t refused = 0;
  std::printf("%-48s %10s %12s\n", "file", "bytes", "us per read");
  for (const Input& input : inputs) {
    totalBytes += input.bytes.size();
    // Enough rounds to fill about a second, at least three.
    const auto probe = Clock::now();
    const bool ok = static_cast<bool>(quorel::midi::parseMidiFile(input.bytes, input.name));
    refused += ok ? 0 : 1;
    const double once = std::max(secondsSince(probe), 1e-7);
    const auto rounds = static_cast<std::size_t>(std::clamp(1.0 / once, 3.0, 1e6));
    const auto start = Clock::now();
    for (std::size_t r = 0; r < rounds; ++r) {
      const auto result = quorel::midi::parseMidiFile(input.bytes, input.name);
      if (static_cast<bool>(result) != ok) return 3;
    }
    const double each = secondsSince(start) / static_cast<double>(rounds);
    totalSeconds += each;
    const std::string name = input.name.substr(input.name.find_last_of('/') + 1);
    std::printf("%-48s %10zu %12.1f%s\n", name.c_str(), input.bytes.size(), each * 1e6,
                ok ? "" : "  (refused)");
  }
  std::printf("\n%zu files (%zu refused), %.2f MB: %.0f files/s, %.1f MB/s\n", inputs.size(),
              refused, static_cast<double>(totalBytes) / 1e6,
              static_cast<double>(inputs.size()) / totalSeconds,
              static_cast<double>(totalBytes) / 1e6 / totalSeconds);
  return 0;
}
