#pragma once
// Reads a whole file for comparisons with what the program compiled in.
#include <filesystem>
#include <fstream>
#include <string>

namespace velmora::context::testing {

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(std::filesystem::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

}  // namespace velmora::context::testing
