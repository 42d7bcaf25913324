#pragma once
// PDF files made by the tests: pages of Helvetica text, or pages that only
// paint a small image (no text to extract), with a correct cross-reference
// table; and the same file encrypted by qpdf.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::knowledge::testing {

// One page per entry: its text, or nothing for an image-only page.
std::string make_pdf(const std::vector<std::optional<std::string>>& pages);

// `pdf` encrypted with AES-256 (an empty user password, so it still opens),
// made with qpdf in `scratch`.
std::string encrypt_pdf(const std::string& pdf, const std::filesystem::path& scratch);

}  // namespace velmora::knowledge::testing
