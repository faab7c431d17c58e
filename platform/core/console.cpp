/*
 * Passes each log line to the registered sinks, or to standard error until the first sink is
 * added. CapturedLines hands out a sink that stores copies for later lookup.
 */
#include "platform/core/console.h"

#include <algorithm>
#include <cstdio>

namespace quorel {

void Console::addSink(LogLine sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(std::move(sink));
  // Nothing turns this back on: after clearSinks() lines go nowhere, not to standard error.
  default_sink_ = false;
}

void Console::clearSinks() {
  std::lock_guard lock(mutex_);
  sinks_.clear();
}

void Console::log(std::string_view line) {
  // One line stays one line, whatever the caller handed in.
  std::string text(line);
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::lock_guard lock(mutex_);
  if (default_sink_) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return;
  }
  // Sinks run with mutex_ held, so a sink must not call this console.
  for (const auto& sink : sinks_) sink(text);
}

LogLine CapturedLines::sink() {
  // Holds a bare this: the object must outlive every use of the sink.
  return [this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  };
}

std::vector<std::string> CapturedLines::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool CapturedLines::contains(std::string_view line) const {
  return count(line) > 0;
}

std::size_t CapturedLines::count(std::string_view line) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
}

void CapturedLines::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace quorel
