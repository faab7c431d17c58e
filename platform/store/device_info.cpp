/*
 * Answers the device's name, model and vendor identifier from system files, reading them again on
 * each call and falling back when they are missing or blank. The identifier comes first from a
 * keyed hash of the machine id, which needs no saved state. Only when that yields nothing does it
 * turn to a random UUID handled by loadOrMakeStoredId. That second path runs under the mutex and
 * remembers an id that was not kept, so later calls on the same object agree.
 */
#include "platform/store/device_info.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "platform/store/stored_id.h"

namespace quorel {
namespace {

// Our application id: fixed for good, as changing it changes every device's
// vendor identifier.
constexpr std::array<std::uint8_t, 16> kAppId = {0xeb, 0x24, 0x61, 0xfc, 0x7e, 0xe6, 0x46, 0xcb,
                                                 0x8f, 0x05, 0xf2, 0xba, 0xec, 0x73, 0xe2, 0x76};

// A missing or empty file gives nothing, while a file that starts with a line break gives an empty
// string; callers have to handle both.
std::optional<std::string> firstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::string trimmed(std::string text) {
  const char* space = " \t\r\n";
  auto begin = text.find_first_not_of(space);
  if (begin == std::string::npos) return {};
  auto end = text.find_last_not_of(space);
  return text.substr(begin, end - begin + 1);
}

// A value of an environment-style file: bare, or in single or double quotes
// with backslash escapes inside double quotes.
std::string unquoted(std::string value) {
  value = trimmed(std::move(value));
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return value.substr(1, value.size() - 2);
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    std::string out;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
      // A backslash is dropped and the character after it taken as it is, so "a\"b" gives a"b. One
      // right before the closing quote has nothing left to escape and stays in the text.
      if (value[i] == '\\' && i + 2 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return value;
}

std::optional<std::array<std::uint8_t, 16>> parseHex128(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 32; ++i) {
    char c = hex[i];
    int nibble = c >= '0' && c <= '9'   ? c - '0'
                 : c >= 'a' && c <= 'f' ? c - 'a' + 10
                 : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                        : -1;
    if (nibble < 0) return std::nullopt;
    // The high digit comes first: for "3f" the byte is 0x03 after one step and 0x3F after the
    // next.
    bytes[i / 2] = static_cast<std::uint8_t>(bytes[i / 2] << 4 | nibble);
  }
  return bytes;
}

std::string uuidText(std::array<std::uint8_t, 16> bytes) {
  // Version 4, RFC 4122 variant.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Only the top two bits are replaced: 0xFF becomes 0xBF, so this digit is always 8, 9, A or B.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before these bytes land at text positions 8, 13, 18 and 23, the ones isUuidText
    // checks.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0xF];
  }
  return text;
}

bool isUuidText(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Fails both for a dash out of place and for a missing one.
    if (dash != (text[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::string randomUuid() {
  std::random_device random;
  std::array<std::uint8_t, 16> bytes{};
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return uuidText(bytes);
}

}  // namespace

std::optional<std::string> appSpecificMachineId(std::string_view machineIdHex) {
  auto machine = parseHex128(machineIdHex);
  if (!machine) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The machine id is the key and the application id the message; swapping them would change the
  // identifiers devices already have. The first 16 of the digest's 32 bytes are used.
  if (!HMAC(EVP_sha256(), machine->data(), static_cast<int>(machine->size()), kAppId.data(),
            kAppId.size(), digest, &length) ||
      length < 16) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> bytes{};
  std::copy(digest, digest + 16, bytes.begin());
  return uuidText(bytes);
}

SystemDeviceInfo::SystemDeviceInfo(Sources sources) : sources_(std::move(sources)) {}

std::string SystemDeviceInfo::name() const {
  std::ifstream in(sources_.machineInfo);
  std::string line;
  while (in && std::getline(in, line)) {
    static constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
    if (line.rfind(kKey, 0) != 0) continue;
    std::string pretty = unquoted(line.substr(kKey.size()));
    // An empty value does not end the search, so a later line with the same key can still supply
    // the name.
    if (!pretty.empty()) return pretty;
  }
  if (sources_.hostName) return sources_.hostName();
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
  return "localhost";
}

std::string SystemDeviceInfo::model() const {
  if (auto product = firstLine(sources_.productName)) {
    std::string name = trimmed(*product);
    if (!name.empty()) return name;
  }
  return "PC";
}

std::optional<std::string> SystemDeviceInfo::identifierForVendor() const {
  if (auto line = firstLine(sources_.machineId)) {
    // A malformed machine id falls through to the stored identifier just as a missing file does.
    if (auto id = appSpecificMachineId(trimmed(*line))) return id;
  }
  if (sources_.storedVendorId.empty()) return std::nullopt;
  // Held through loading and making, so two threads calling at once on this object cannot each
  // make an id.
  std::lock_guard lock(mutex_);
  // Checked before the file, so once an id went unsaved the file is not tried again by this
  // object.
  if (unsaved_vendor_id_) return unsaved_vendor_id_;
  StoredIdRules rules;
  rules.file = sources_.storedVendorId;
  rules.valid = isUuidText;
  rules.make = randomUuid;  // a random id is kept nowhere else: nothing to recover it from
  rules.log = [this](std::string_view line) {
    if (sources_.log) sources_.log("vendor id: " + std::string(line));
  };
  try {
    auto stored = loadOrMakeStoredId(rules);
    if (!stored.kept) unsaved_vendor_id_ = stored.id;
    return stored.id;
  } catch (const std::exception& e) {
    if (sources_.log) sources_.log(std::string("vendor id: ") + e.what());
    // Nothing is remembered here, so the next call tries again.
    return std::nullopt;
  }
}

}  // namespace quorel
