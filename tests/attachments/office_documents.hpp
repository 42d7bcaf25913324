#pragma once
// Small documents the tests make: a DOCX package with one paragraph, bytes
// that begin like a ZIP package or a compound file, and a minimal PDF.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmora::attachments::testing {

std::vector<std::uint8_t> docx_bytes(const std::string& paragraph);
std::vector<std::uint8_t> zip_bytes();
std::vector<std::uint8_t> compound_file_bytes();
std::vector<std::uint8_t> pdf_bytes(const std::string& body = "1 0 obj\n<<>>\nendobj\n");
std::vector<std::uint8_t> png_bytes(std::uint32_t width, std::uint32_t height);

struct ArchiveMember {
  std::string name;
  std::string content;
  char tar_type = '0';  // '0' file, '2' symbolic link, '5' folder
};
std::vector<std::uint8_t> zip_archive(const std::vector<ArchiveMember>& members);
// A ustar archive, gzip-compressed when asked.
std::vector<std::uint8_t> tar_archive(const std::vector<ArchiveMember>& members, bool gzip = false);

}  // namespace velmora::attachments::testing
