#pragma once

#include <optional>
#include <string>
#include <utility>

namespace quorel {

// What an operation that gives nothing back came to: done, or why not, in
// words for a log line or an error answer. Failure is expected (a device that
// is gone, a file that cannot be written), so it is a value, not an exception.
class [[nodiscard]] Outcome {
 public:
  // Done.
  Outcome() = default;
  static Outcome done() { return {}; }
  static Outcome failed(std::string why) {
    Outcome outcome;
    outcome.error_ = std::move(why);
    return outcome;
  }

  bool ok() const { return !error_; }
  // Why it failed; empty when it did not.
  const std::string& error() const {
    static const std::string kNone;
    return error_ ? *error_ : kNone;
  }

 private:
  std::optional<std::string> error_;
};

}  // namespace quorel
