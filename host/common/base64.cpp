#include "host/common/base64.h"

#include <glib.h>

#include <string>

namespace quorel::host {

std::string encodeBase64(std::string_view bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  // GLib passes over what it cannot read; a text that does not encode back to
  // itself was not canonical base64 (stray bytes, whitespace, missing padding,
  // set spare bits), and is refused rather than half read.
  const std::string input(text);
  gsize length = 0;
  guchar* raw = g_base64_decode(input.c_str(), &length);
  std::string bytes(reinterpret_cast<const char*>(raw), raw ? length : 0);
  g_free(raw);
  if (encodeBase64(bytes) != text) return std::nullopt;
  return bytes;
}

}  // namespace quorel::host
