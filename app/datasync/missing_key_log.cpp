/*
 * Decides from a bounded set of key hashes whether a missing key still gets a log line.
 */
#include "app/datasync/missing_key_log.h"

#include <functional>

namespace quorel {

MissingKeyLog::Say MissingKeyLog::shouldSay(std::string_view key) {
  if (full_) return Say::Nothing;
  if (!said_.insert(std::hash<std::string_view>{}(key)).second) return Say::Nothing;
  // The 4095th distinct hash still gives Line; the 4096th gives LineAndFull.
  if (said_.size() < kMaxKeys) return Say::Line;
  full_ = true;
  said_.clear();
  return Say::LineAndFull;
}

}  // namespace quorel
