#pragma once

#include <array>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/audio/instruments/sfz/sfz_region.h"
#include "platform/core/log_line.h"

namespace quorel::audio::sfz {

// A <curve> header's points (velocity or controller value 0..127 -> value).
struct CurveDesc {
  int index = 0;
  std::vector<std::pair<int, float>> points;
};

struct ParseResult {
  bool ok = false;
  std::string error;               // which file failed and why, when !ok
  std::deque<RegionDesc> regions;  // regions that name a sample, in file order
  // Controllers' starting values (set_ccN and its kin), 0..1; below zero where
  // the file sets none.
  std::array<float, 128> initialCc;
  std::vector<CurveDesc> curves;
  ParseResult() { initialCc.fill(-1.0f); }
};

// Reads an SFZ file with its #include files. Sample paths come out resolved
// against the file's folder and default_path. Problems that leave the rest
// usable (unknown opcodes and headers, bad values, a token without '=') are
// warned with file and line, each unknown name once; a file that cannot be
// read or an #include cycle fails the parse.
ParseResult parseSfzFile(const std::filesystem::path& file, const LogLine& warn);

// The same for text already in memory; `file` names it in messages and
// anchors relative paths.
ParseResult parseSfzText(std::string_view text, const std::filesystem::path& file,
                         const LogLine& warn);

}  // namespace quorel::audio::sfz
