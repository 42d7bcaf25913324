/*
 * Builds small PDF files in memory, object by object with a matching cross-reference table, and
 * turns such a file into an encrypted one by running qpdf on a copy in a scratch folder.
 */
#include "knowledge/pdf_fixture.hpp"

#include <fstream>
#include <stdexcept>

#include "support/subprocess.hpp"

namespace velmora::knowledge::testing {

// A page with a string draws that text, and a page without one gets only a small inline image, so
// it has no text to extract. The string is placed between parentheses as it stands, so it must be
// valid inside a PDF literal string.
std::string make_pdf(const std::vector<std::optional<std::string>>& pages) {
  std::vector<std::string> objects;  // object n is objects[n - 1]
  std::string kids;
  // Objects 1 to 3 are the catalog, page tree and font. Page i then takes number 4 + 2i and its
  // content the next one: the third page is 8 and its content 9.
  const std::size_t first_page = 4;
  for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(first_page + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::string content =
        pages[i] ? "BT /F1 12 Tf 20 100 Td (" + *pages[i] + ") Tj ET"
                 : "q 50 0 0 50 20 20 cm BI /W 2 /H 2 /CS /G /BPC 8 ID \x10\x80\x80\x10 EI Q";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(first_page + 2 * i + 1) + " 0 R >>");
    // The length covers the content alone, not the line breaks around it.
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t n = 0; n < objects.size(); ++n) {
    // Noted before the object is appended, because the table must point at its first byte.
    offsets.push_back(pdf.size());
    pdf += std::to_string(n + 1) + " 0 obj\n" + objects[n] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // The count includes entry 0, the head of the free list, so it is one more than the number of
  // objects.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    const std::string digits = std::to_string(offset);
    // Entries have a fixed width of 20 bytes. The first object follows the 9-byte header, so its
    // offset is written as 0000000009.
    pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string encrypt_pdf(const std::string& pdf, const std::filesystem::path& scratch) {
  std::filesystem::create_directories(scratch);
  const auto plain = scratch / "plain.pdf";
  const auto locked = scratch / "locked.pdf";
  // The temporary stream closes here, so the whole file is on disk before qpdf opens it.
  std::ofstream(plain, std::ios::binary) << pdf;
  const auto run = test::run_process({"/usr/bin/qpdf", "--encrypt", "", "owner-secret", "256", "--", plain.string(),
                                      locked.string()});
  // Throws with qpdf's own message, so a failed run is not mistaken for an empty document.
  if (run.exit_code != 0) throw std::runtime_error("qpdf failed: " + run.err);
  std::ifstream file(locked, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace velmora::knowledge::testing
