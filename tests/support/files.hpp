#pragma once
// Files a test makes and reads: a temporary folder removed with everything in
// it when the test ends, and a file's whole content written or read.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::test {

class TempDir {
 public:
  // Throws when no folder can be made, so that a test never writes to a
  // relative path instead.
  TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
  // Inside `base` (a memory-backed folder, say) instead of the system's
  // temporary folder.
  explicit TempDir(const std::filesystem::path& base) {
    std::string pattern = (base / "velmora-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
inline std::string read_file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

// Writes `text` as the whole file, making its folders first.
inline void write_file_text(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace velmora::test
