#pragma once
// A reader of compound files (OLE2 structured storage) held in memory, as
// legacy Office documents are stored. Small and bounded: every sector
// number, chain and directory link is checked, and chains that loop or run
// past the file are refused.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::attachments::office {

struct CompoundStream {
  std::uint64_t size = 0;
  std::uint32_t start_sector = 0;
};

class CompoundFile {
 public:
  // The bytes stay with the caller while the reader is used. Errors are
  // English descriptions.
  static core::Result<CompoundFile> open(std::string_view bytes);

  // A stream by its path from the root ("/Workbook"); names compare without
  // regard to ASCII case, as the format does.
  core::Result<CompoundStream> find_stream(std::string_view path) const;
  core::Result<std::string> read_stream(const CompoundStream& stream) const;

 private:
  explicit CompoundFile(std::string_view bytes) : bytes_(bytes) {}
  struct DirectoryEntry {
    std::string name;  // UTF-16 names kept as their low bytes; stream names are ASCII
    std::uint8_t type = 0;
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    std::uint32_t child = 0;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
  };

  core::Result<std::vector<std::uint32_t>> chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                                 std::uint64_t max_links) const;
  core::Result<std::string> read_chain(std::uint32_t start) const;
  std::string_view sector(std::uint32_t index) const;

  std::string_view bytes_;
  std::uint32_t sector_size_ = 512;
  std::uint32_t sector_count_ = 0;
  std::uint32_t mini_cutoff_ = 4096;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> mini_fat_;
  std::vector<DirectoryEntry> directory_;
  std::string mini_stream_;
};

}  // namespace velmora::attachments::office
