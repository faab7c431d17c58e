// libFuzzer target for the SFZ parser: any bytes must parse (or fail) without
// crashing, hanging or reading past the input. #include lines reach only
// regular files, so the fuzzer cannot wander into devices.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/audio/instruments/sfz/sfz_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  quorel::LogLine ignore = [](std::string_view) {};
  quorel::audio::sfz::parseSfzText(text, "fuzz/input.sfz", ignore);
  return 0;
}
