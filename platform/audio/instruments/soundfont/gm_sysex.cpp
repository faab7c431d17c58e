/*
 * Turns the body of one system-exclusive message into a GmSysEx by narrowing in steps: byte range,
 * universal ID, sub-IDs, then length. The device ID in body[1] is not looked at. The kind is set
 * only once a message has passed its checks, so an early return hands back Kind::Nothing.
 */
#include "platform/audio/instruments/soundfont/gm_sysex.h"

#include <algorithm>

namespace quorel::audio::soundfont {
namespace {

constexpr std::uint8_t kNonRealTime = 0x7E;
constexpr std::uint8_t kRealTime = 0x7F;
constexpr std::uint8_t kGeneralMidi = 0x09;
constexpr std::uint8_t kGmOn = 0x01;
constexpr std::uint8_t kGm2On = 0x03;
constexpr std::uint8_t kTuning = 0x08;
constexpr std::uint8_t kScaleOctave1Byte = 0x08;
constexpr std::uint8_t kScaleOctave2Byte = 0x09;

// Sub-ID#1, sub-ID#2, the mask's three bytes, after the universal ID and the
// device ID.
constexpr std::size_t kTuningHeader = 7;

// The mask's bytes: ff for channels 15 and 16, gg for 8 to 14, hh for 1 to 7.
std::uint16_t channelMask(std::span<const std::uint8_t> mask) {
  // Seven bits a byte: a mask of 00 04 00 gives 4 << 7 = 512, which is bit 9, channel 10.
  return static_cast<std::uint16_t>((mask[0] & 0x03) << 14 | (mask[1] & 0x7F) << 7 |
                                    (mask[2] & 0x7F));
}

}  // namespace

GmSysEx readGmSysEx(std::span<const std::uint8_t> body) noexcept {
  GmSysEx out;
  if (body.size() < 4 || std::any_of(body.begin(), body.end(), [](auto b) { return b > 0x7F; }))
    return out;
  const std::uint8_t universal = body[0];
  if (universal != kNonRealTime && universal != kRealTime) return out;
  if (universal == kNonRealTime && body.size() == 4 && body[2] == kGeneralMidi &&
      (body[3] == kGmOn || body[3] == kGm2On)) {
    out.kind = GmSysEx::Kind::SystemOn;
    return out;
  }
  if (body[2] != kTuning) return out;
  const std::uint8_t form = body[3];
  const std::size_t bytesPerClass = form == kScaleOctave1Byte   ? 1
                                    : form == kScaleOctave2Byte ? 2
                                                                : 0;
  // The exact length, 7 + 12 = 19 or 7 + 24 = 31 bytes, keeps the reads of mask and values below
  // inside the body.
  if (bytesPerClass == 0 || body.size() != kTuningHeader + 12 * bytesPerClass) return out;
  const std::span<const std::uint8_t> values = body.subspan(kTuningHeader);
  for (std::size_t i = 0; i < 12; ++i) {
    if (bytesPerClass == 1) {
      out.cents[i] = static_cast<float>(values[i]) - 64.0f;
    } else {
      // High seven bits first: 0x50 0x00 is 10240, 2048 above the centre, so 25 cents.
      const int value = values[2 * i] << 7 | values[2 * i + 1];
      out.cents[i] = static_cast<float>(value - 0x2000) * (100.0f / 8192.0f);
    }
  }
  out.kind = GmSysEx::Kind::ScaleTuning;
  out.channels = channelMask(body.subspan(4, 3));
  out.realTime = universal == kRealTime;
  return out;
}

}  // namespace quorel::audio::soundfont
