/*
 * Escapes device ids into file name pieces, measures the result against the length limit, and
 * decodes such pieces strictly, accepting a name only if escaping its decoded id gives it back.
 */
#include "platform/store/store_names.h"

namespace quorel {

std::string fileNameForDevice(std::string_view deviceId) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  // Unsigned, so that a byte of 0x80 or above gives a shift result of 8 to 15 and not a negative
  // index into kHex.
  for (unsigned char c : deviceId) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_';
    if (plain) {
      name += static_cast<char>(c);
    } else {
      name += '%';
      name += kHex[c >> 4];
      name += kHex[c & 0xF];
    }
  }
  return name;
}

Outcome deviceIdProblem(std::string_view deviceId) {
  // The limit applies to the escaped length: 67 bytes that need escaping take 201 and fail, 66
  // take 198 and pass.
  const std::size_t bytes = fileNameForDevice(deviceId).size();
  if (bytes <= kMaxDeviceFileNameBytes) return Outcome::done();
  return Outcome::failed(
      "a device name must fit in " + std::to_string(kMaxDeviceFileNameBytes) +
      " bytes of a file name (bytes other than letters, digits, '-' and '_' take three)); "
      "this one takes " +
      std::to_string(bytes));
}

std::optional<std::string> deviceForFileName(std::string_view name) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string id;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      id += name[i];
      continue;
    }
    // Both digits must be there: in "a%4" the sign is at 1, and 1 + 2 reaches the size 3.
    if (i + 2 >= name.size()) return std::nullopt;
    int high = nibble(name[i + 1]), low = nibble(name[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    id += static_cast<char>(high << 4 | low);
    i += 2;
  }
  // Only the one spelling fileNameForDevice makes: "%41" is not "A".
  if (fileNameForDevice(id) != name) return std::nullopt;
  return id;
}

}  // namespace quorel
