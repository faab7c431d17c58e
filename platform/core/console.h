#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/log_line.h"

namespace quorel {

// The process's console: diagnostics are single lines, written whole. Not for
// the audio render thread.
class Console {
 public:
  // With no sink added, lines go to standard error.
  void addSink(LogLine sink);
  void clearSinks();
  void log(std::string_view line);

 private:
  std::mutex mutex_;
  std::vector<LogLine> sinks_;
  bool default_sink_ = true;
};

// A flag as log lines spell it.
inline const char* logWord(bool value) {
  return value ? "true" : "false";
}

// Keeps every line, for tests.
class CapturedLines {
 public:
  LogLine sink();
  std::vector<std::string> lines() const;
  bool contains(std::string_view line) const;
  std::size_t count(std::string_view line) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quorel
