#pragma once
// Small documents the tests make: a DOCX package with one paragraph, bytes
// that begin like a ZIP package or a compound file, and a minimal PDF.
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::attachments::testing {

std::vector<std::uint8_t> docx_bytes(const std::string& paragraph);
std::vector<std::uint8_t> zip_bytes();
std::vector<std::uint8_t> compound_file_bytes();
std::vector<std::uint8_t> pdf_bytes(const std::string& body = "1 0 obj\n<<>>\nendobj\n");
std::vector<std::uint8_t> png_bytes(std::uint32_t width, std::uint32_t height);

}  // namespace velmora::attachments::testing
