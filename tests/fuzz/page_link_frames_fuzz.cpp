// libFuzzer target for the frames that the web view's page process sends the
// desktop app on the page link: any bytes, in pieces of any size, must be cut
// into the same frames as when they come at once, or fail the stream at the
// same place, without reading past the input; and each frame read must be the
// bytes it came from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/desktop/page_link/frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorel::host::page_link;
  if (size == 0) return 0;
  // The first byte says how the rest arrives: in pieces of 1 to 64 bytes.
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  constexpr std::size_t kLimit = 1024;  // small, so that inputs reach past it

  FrameReader whole(kLimit);
  whole.feed(bytes.data(), bytes.size());
  std::vector<Frame> atOnce;
  while (auto frame = whole.next()) atOnce.push_back(std::move(*frame));

  FrameReader pieces(kLimit);
  std::vector<Frame> inPieces;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    pieces.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
    while (auto frame = pieces.next()) inPieces.push_back(std::move(*frame));
  }
  if (atOnce.size() != inPieces.size() || whole.failed() != pieces.failed()) __builtin_trap();

  std::string again;
  for (std::size_t i = 0; i < atOnce.size(); ++i) {
    const Frame& a = atOnce[i];
    const Frame& b = inPieces[i];
    if (a.kind != b.kind || a.call != b.call || a.text != b.text) __builtin_trap();
    if (a.text.size() > kLimit) __builtin_trap();
    again += encodeFrame(a.kind, a.call, a.text);
  }
  if (bytes.substr(0, again.size()) != again) __builtin_trap();
  return 0;
}
