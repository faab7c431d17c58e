#include "platform/store/device_info.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace quorel {
namespace {

// Our application id: fixed for good, as changing it changes every device's
// vendor identifier.
constexpr std::array<std::uint8_t, 16> kAppId = {0xeb, 0x24, 0x61, 0xfc, 0x7e, 0xe6, 0x46, 0xcb,
                                                 0x8f, 0x05, 0xf2, 0xba, 0xec, 0x73, 0xe2, 0x76};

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
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return value.substr(1, value.size() - 2);
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    std::string out;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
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
    bytes[i / 2] = static_cast<std::uint8_t>(bytes[i / 2] << 4 | nibble);
  }
  return bytes;
}

std::string uuidText(std::array<std::uint8_t, 16> bytes) {
  // Version 4, RFC 4122 variant.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0xF];
  }
  return text;
}

std::optional<std::string> storedRandomId(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  if (auto line = firstLine(file); line && trimmed(*line).size() == 36) return trimmed(*line);
  std::random_device random;
  std::array<std::uint8_t, 16> bytes{};
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  std::string id = uuidText(bytes);
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  auto temp = file;
  temp += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp);
    out << id << '\n';
    if (!out.flush()) return std::nullopt;
  }
  // Two instances starting at once: the first link wins and both read it back.
  if (::link(temp.c_str(), file.c_str()) != 0 && errno != EEXIST) {
    std::filesystem::remove(temp, error);
    return std::nullopt;
  }
  std::filesystem::remove(temp, error);
  auto line = firstLine(file);
  if (!line) return std::nullopt;
  return trimmed(*line);
}

}  // namespace

std::optional<std::string> appSpecificMachineId(std::string_view machineIdHex) {
  auto machine = parseHex128(machineIdHex);
  if (!machine) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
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
    if (auto id = appSpecificMachineId(trimmed(*line))) return id;
  }
  return storedRandomId(sources_.storedVendorId);
}

}  // namespace quorel
