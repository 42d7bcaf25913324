// The page reader's HTML work (the bounded parse and the evidence taken
// from the tree) on pages built to exhaust it and on ordinary ones, as the
// search runs it: within the 9-second page limit. Each case reports its
// time, the growth of the process's peak resident size, the parser's own
// peak and the outcome (0 read; 1 memory, 2 nodes, 3 depth, 4 deadline
// refused). The targets: every case read or refused well within the page
// limit, with a peak growth under 64 MiB; three hostile pages at once too.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/peak_resident.hpp"
#include "web/bounded_html_parse.hpp"
#include "web_search/page_evidence.hpp"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

constexpr auto kPageLimit = std::chrono::seconds(9);

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// About 1 MiB of what a long article page holds: sections of paragraphs
// with links, tables and lists.
std::string ordinary_page() {
  std::string html = "<!doctype html><html><head><title>Battery storage report</title></head><body><main>";
  for (int section = 0; html.size() < 1'000'000; ++section) {
    html += "<section class='part' id='s" + std::to_string(section) + "'><h2>Part " + std::to_string(section) + "</h2>";
    for (int p = 0; p < 4; ++p)
      html += "<p class='text'>Battery storage capacity grew in " + std::to_string(2000 + p) +
              " as <a href='/r/" + std::to_string(section) + "/" + std::to_string(p) +
              "'>the report</a> shows for every region we looked at.</p>";
    html += "<table><tr><th>Year</th><th>GW</th></tr>";
    for (int row = 0; row < 6; ++row) html += "<tr><td>" + std::to_string(2018 + row) + "</td><td>" + std::to_string(row * 7) + "</td></tr>";
    html += "</table><ul><li>one</li><li>two</li><li>three</li></ul></section>";
  }
  return html + "</main></body></html>";
}

enum Page : std::int64_t {
  UnclosedDivs,
  NestedDivs,
  SpansThenBoldText,
  UnclosedParagraphs,
  DeepSiblings,
  Ordinary,
  LinkSoup
};

std::string page_of(Page page) {
  switch (page) {
    case UnclosedDivs: return repeat("<div>", 100'000);
    case NestedDivs: return repeat("<div>", 100'000) + "battery" + repeat("</div>", 100'000);
    case SpansThenBoldText: return repeat("<span>", 100'000) + "<b>" + std::string(400'000, 'x');
    case UnclosedParagraphs: return "<body>" + repeat("<p>battery line", 100'000);
    // Just within the depth limit, and wide there: the most work per node.
    case DeepSiblings: return repeat("<span>", 1'000) + repeat("<i>battery</i>", 70'000);
    case Ordinary: return ordinary_page();
    case LinkSoup: return repeat("<a href='/x'>battery</a> ", 40'000);
  }
  return {};
}

const char* name_of(Page page) {
  constexpr const char* kNames[] = {"100k unclosed div", "100k nested div",     "100k span + bold text",
                                    "100k unclosed p",   "70k deep siblings",   "ordinary 1 MiB page",
                                    "40k links"};
  return kNames[page];
}

double outcome_code(const std::expected<web_search::PageEvidence, web::HtmlRefusal>& evidence) {
  return evidence ? 0.0 : 1.0 + static_cast<double>(evidence.error());
}

web_search::QueryProfile battery_profile() {
  web_search::QueryProfile profile;
  profile.terms = {"battery", "storage"};
  return profile;
}

void BM_PageEvidence(benchmark::State& state) {
  const auto page = static_cast<Page>(state.range(0));
  const std::string html = page_of(page);
  const auto url = *core::parse_url("https://www.velmora-test.com/page");
  const auto profile = battery_profile();
  double outcome = 0, growth = 0, seconds = 0;
  for (auto _ : state) {
    bench::clear_peak_resident();
    const double before = bench::peak_resident_mib();
    web::HtmlLimits limits;
    const auto started = Clock::now();
    limits.deadline = started + kPageLimit;
    auto evidence = web_search::extract_page_evidence(html, url, profile, limits);
    seconds = std::chrono::duration<double>(Clock::now() - started).count();
    growth = bench::peak_resident_mib() - before;
    outcome = outcome_code(evidence);
  }
  auto parsed = web::ParsedHtml::parse(html, web::HtmlLimits{});
  state.SetLabel(name_of(page));
  state.counters["page_kib"] = static_cast<double>(html.size()) / 1024.0;
  state.counters["ms"] = 1000 * seconds;
  state.counters["peak_growth_mib"] = growth;
  state.counters["parser_peak_mib"] = parsed ? static_cast<double>((*parsed)->peak_bytes()) / (1 << 20) : 0.0;
  state.counters["outcome"] = outcome;
}
BENCHMARK(BM_PageEvidence)->DenseRange(UnclosedDivs, LinkSoup)->Iterations(1)->Unit(benchmark::kMillisecond);

// Three hostile pages read at once, as a search's reading pass does, and
// three ordinary ones: the slowest read and the peak growth of the process.
void BM_ThreePagesAtOnce(benchmark::State& state) {
  const bool hostile = state.range(0) != 0;
  const std::vector<std::string> pages = hostile
      ? std::vector<std::string>{page_of(UnclosedDivs), page_of(NestedDivs), page_of(SpansThenBoldText)}
      : std::vector<std::string>(3, page_of(Ordinary));
  const auto url = *core::parse_url("https://www.velmora-test.com/page");
  const auto profile = battery_profile();
  double growth = 0, slowest = 0;
  for (auto _ : state) {
    bench::clear_peak_resident();
    const double before = bench::peak_resident_mib();
    std::vector<double> seconds(pages.size());
    std::vector<std::jthread> readers;
    for (std::size_t i = 0; i < pages.size(); ++i)
      readers.emplace_back([&, i] {
        web::HtmlLimits limits;
        const auto started = Clock::now();
        limits.deadline = started + kPageLimit;
        benchmark::DoNotOptimize(web_search::extract_page_evidence(pages[i], url, profile, limits));
        seconds[i] = std::chrono::duration<double>(Clock::now() - started).count();
      });
    readers.clear();
    growth = bench::peak_resident_mib() - before;
    slowest = *std::max_element(seconds.begin(), seconds.end());
  }
  state.SetLabel(hostile ? "three hostile pages" : "three ordinary pages");
  state.counters["slowest_ms"] = 1000 * slowest;
  state.counters["peak_growth_mib"] = growth;
}
BENCHMARK(BM_ThreePagesAtOnce)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
