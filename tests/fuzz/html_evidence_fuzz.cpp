// libFuzzer target: the page evidence extraction over arbitrary page text
// (repaired to UTF-8, as the page reader hands it over). Any crash, leak or
// undefined behaviour is a finding; so is an excerpt or a link outside the
// documented limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text.hpp"
#include "web_search/excerpts.hpp"
#include "web_search/page_evidence.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  static const auto page = *core::parse_url("https://www.velmora-test.com/reports/page");
  static const web_search::QueryProfile profile = [] {
    web_search::QueryProfile p;
    p.terms = {"annual", "price", "电池"};
    p.years = {"2024"};
    return p;
  }();
  const auto text = core::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto extracted = web_search::extract_page_evidence(text, page, profile);
  if (!extracted) return 0;  // markup beyond the parse limits: a refusal, not a finding
  const auto& evidence = *extracted;
  if (evidence.document_links.size() > 3) std::abort();
  if (evidence.excerpt && core::count_scalars(*evidence.excerpt) > web_search::kExcerptBudget) std::abort();
  return 0;
}
