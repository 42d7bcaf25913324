/*
 * Content passes through these helpers as raw bytes, so NULs and line endings survive a write
 * followed by a read.
 */
#pragma once
// Small helpers shared by the storage tests and those of the folders above
// it: a temporary folder, whole-file reads and writes.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"

namespace velmora::storage::testing {

using ScratchDir = test::TempDir;

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A failed open is caught here too, since writing to an unopened stream leaves it in a failed
  // state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& content) {
  // The explicit length keeps zero bytes in the content from ending it early.
  write_file(path, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::string content(std::filesystem::file_size(path), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  // A short read sets failbit: if the file shrank from 10 bytes to 6 after being measured, this
  // throws instead of returning four padding NULs. An empty file passes and yields "".
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return content;
}

// Names in `dir` (not recursive), sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Directory iteration order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

// Borrows the bytes of `text` without copying, so the underlying characters must outlive the span.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace velmora::storage::testing
