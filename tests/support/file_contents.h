#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quorel::testing {

// Every byte of a file; empty when it cannot be read.
inline std::string contentsOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quorel::testing
