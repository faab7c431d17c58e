// libFuzzer target for the sync folder's file format, which arrives from other
// machines: any bytes must be read or refused without crashing, hanging or
// reading past the input, and whatever is read must come back unchanged from a
// file written for it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/store/folder_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorel;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto contents = folder_file::parse(bytes);
  if (!contents.ok) {
    if (contents.error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  auto again = folder_file::parse(folder_file::text(contents.device, contents.entries));
  if (!again.ok || again.skipped != 0 || again.device != contents.device ||
      again.entries != contents.entries) {
    __builtin_trap();
  }
  return 0;
}
