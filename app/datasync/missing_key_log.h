#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_set>

namespace quorel {

// Which keys `get` has already said it found nowhere. A page that asks for a
// missing value in a loop would otherwise write a log line per call; each key
// is said once. The memory is bounded: past kMaxKeys keys, new ones are no
// longer said, and that is said once. Keys are remembered by hash, so a rare
// collision only keeps one line back. Used on the bridge call thread only.
class MissingKeyLog {
 public:
  static constexpr std::size_t kMaxKeys = 4096;

  enum class Say { Line, LineAndFull, Nothing };

  // Whether to write the line for `key` now, and whether the memory has just
  // become full (from then on nothing new is said).
  Say shouldSay(std::string_view key);

 private:
  std::unordered_set<std::size_t> said_;
  bool full_ = false;
};

}  // namespace quorel
