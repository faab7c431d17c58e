#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::host::page_link {

// The wire between the app and the web view's page process: a Unix stream
// socket carrying frames of a 9-byte header (text length, kind, call number;
// the host's byte order, as both ends are on one machine) and the text.
enum class FrameKind : std::uint8_t {
  kHello = 1,      // page process -> app, first: the secret of this launch
  kCall = 2,       // page -> app: one call's JSON text
  kAnswer = 3,     // app -> page: the answer to the call of that number
  kEvent = 4,      // app -> page: a listener event's JSON text
  kListening = 5,  // page -> app: the page now shown takes events
};

inline constexpr std::size_t kFrameHeaderBytes = 9;
// Neither end takes a longer text; a call that long goes the web view's own
// way, an answer that long is replaced by an error answer.
inline constexpr std::size_t kMaxFrameText = std::size_t{64} << 20;

struct Frame {
  FrameKind kind = FrameKind::kCall;
  std::uint32_t call = 0;
  std::string text;
};

std::string encodeFrame(FrameKind kind, std::uint32_t call, std::string_view text);

// Cuts a byte stream into frames. Bytes come in pieces of any size; a header
// that names an unknown kind or a text over the limit fails the stream for
// good, as nothing after it can be trusted to be in step.
class FrameReader {
 public:
  explicit FrameReader(std::size_t maxText = kMaxFrameText) : max_text_(maxText) {}
  void feed(const char* bytes, std::size_t count);
  std::optional<Frame> next();
  // True when next() has something to say without more bytes: a whole frame,
  // or a header that fails the stream.
  bool ready() const;
  bool failed() const { return failed_; }
  void setMaxText(std::size_t maxText) { max_text_ = maxText; }

 private:
  std::size_t max_text_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool failed_ = false;
};

// The bytes for a non-blocking socket that it did not take at once, up to a
// limit, sent on when it takes more. Either end of the link keeps one per
// peer; a failed socket leaves the reason in errno.
class Outbox {
 public:
  enum class Status { kSent, kWaiting, kFull, kFailed };

  explicit Outbox(std::size_t limit) : limit_(limit) {}

  // Sends `bytes` after whatever waits, never blocking.
  Status send(int fd, std::string_view bytes);
  // Sends on what waits, as far as the socket takes it.
  Status flush(int fd);
  bool waiting() const { return sent_ < bytes_.size(); }
  std::size_t waitingBytes() const { return bytes_.size() - sent_; }
  void clear();

 private:
  std::string bytes_;
  std::size_t sent_ = 0;  // bytes_ before this are sent
  std::size_t limit_;
};

}  // namespace quorel::host::page_link
