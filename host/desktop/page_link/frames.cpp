/*
 * Packs and unpacks the frames of the page link and buffers what a socket does not take at once.
 * FrameReader and Outbox work alike: each appends to a string, moves an offset past what is done,
 * and erases that front part only now and then. Neither locks, so callers that share one between
 * threads must do so.
 */
#include "host/desktop/page_link/frames.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace quorel::host::page_link {

// Bytes 0 to 3 hold the length, byte 4 the kind and bytes 5 to 8 the call number, so the text "{}"
// makes an 11-byte frame with length 2. The call number sits unaligned, hence memcpy.
std::string encodeFrame(FrameKind kind, std::uint32_t call, std::string_view text) {
  std::string frame(kFrameHeaderBytes, '\0');
  const auto length = static_cast<std::uint32_t>(text.size());
  std::memcpy(frame.data(), &length, 4);
  frame[4] = static_cast<char>(kind);
  std::memcpy(frame.data() + 5, &call, 4);
  frame.append(text);
  return frame;
}

void FrameReader::feed(const char* bytes, std::size_t count) {
  if (failed_) return;
  // Drop what was read already before the buffer grows again.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes, count);
}

bool FrameReader::ready() const {
  if (failed_ || buffer_.size() - start_ < kFrameHeaderBytes) return false;
  const char* header = buffer_.data() + start_;
  std::uint32_t length = 0;
  std::memcpy(&length, header, 4);
  const auto kind = static_cast<std::uint8_t>(header[4]);
  // A bad header counts as ready because only next() can record the failure; without this the
  // caller might wait for bytes that never settle it.
  if (length > max_text_ || kind < static_cast<std::uint8_t>(FrameKind::kHello) ||
      kind > static_cast<std::uint8_t>(FrameKind::kListening)) {
    return true;
  }
  return buffer_.size() - start_ >= kFrameHeaderBytes + length;
}

std::optional<Frame> FrameReader::next() {
  if (failed_ || buffer_.size() - start_ < kFrameHeaderBytes) return std::nullopt;
  const char* header = buffer_.data() + start_;
  std::uint32_t length = 0;
  std::memcpy(&length, header, 4);
  const auto kind = static_cast<std::uint8_t>(header[4]);
  if (length > max_text_ || kind < static_cast<std::uint8_t>(FrameKind::kHello) ||
      kind > static_cast<std::uint8_t>(FrameKind::kListening)) {
    failed_ = true;
    buffer_.clear();
    start_ = 0;
    return std::nullopt;
  }
  if (buffer_.size() - start_ < kFrameHeaderBytes + length) return std::nullopt;
  Frame frame;
  frame.kind = static_cast<FrameKind>(kind);
  std::memcpy(&frame.call, header + 5, 4);
  // The text is copied out before the buffer is cleared below, since header points into it.
  frame.text.assign(header + kFrameHeaderBytes, length);
  start_ += kFrameHeaderBytes + length;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return frame;
}

namespace {
bool socketIsFull(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}
}  // namespace

Outbox::Status Outbox::send(int fd, std::string_view bytes) {
  // Only an empty outbox may write directly; otherwise these bytes would overtake the ones still
  // waiting.
  if (!waiting()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && !socketIsFull(errno)) return Status::kFailed;
    // If the socket takes 60 of 100 bytes, the other 40 are queued for flush().
    if (sent > 0) bytes.remove_prefix(static_cast<std::size_t>(sent));
    if (bytes.empty()) return Status::kSent;
  }
  // Part of the frame may be on the wire already when this returns kFull, so the stream cannot be
  // continued and the caller has to drop the connection.
  if (bytes_.size() - sent_ + bytes.size() > limit_) return Status::kFull;
  bytes_.append(bytes);
  return Status::kWaiting;
}

Outbox::Status Outbox::flush(int fd) {
  if (!waiting()) return Status::kSent;
  const ssize_t sent =
      ::send(fd, bytes_.data() + sent_, bytes_.size() - sent_, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent < 0 && !socketIsFull(errno)) return Status::kFailed;
  if (sent > 0) sent_ += static_cast<std::size_t>(sent);
  if (!waiting()) {
    clear();
    return Status::kSent;
  }
  // Sent bytes go once they are the larger part, so each moves about once.
  if (sent_ > bytes_.size() / 2) {
    bytes_.erase(0, sent_);
    sent_ = 0;
  }
  return Status::kWaiting;
}

void Outbox::clear() {
  bytes_.clear();
  sent_ = 0;
}

}  // namespace quorel::host::page_link
