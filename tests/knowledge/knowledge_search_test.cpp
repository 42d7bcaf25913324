/*
 * Checks search from the inside out: first how text is folded, how a query becomes weighted terms
 * and how a text is scored, then whole searches over imported files. The later tests cover line
 * numbers, ranking, long lines cut into overlapping windows, unreadable files and limits. For long
 * lines a slow reference in this file scores each window alone, and the search must agree with it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "knowledge/knowledge_fixture.hpp"
#include "knowledge/knowledge_search.hpp"
#include "knowledge/search_text.hpp"
#include "core/text.hpp"
#include "support/results.hpp"

namespace velmora::knowledge {
namespace {

using testing::KnowledgeStoreTest;

// Query and text pass through the same folding, since terms are compared with the folded text. If
// the scorer cannot be built, the test fails and the score is 0.
std::uint64_t score_of(std::string_view query, std::string_view text) {
  const SearchTermTable terms = search_terms_of(fold_search_text(query));
  auto scorer = SearchScorer::build(terms);
  EXPECT_TRUE(scorer.has_value());
  return scorer ? scorer->score(fold_search_text(text)) : 0;
}

TEST(KnowledgeSearchText, FoldingMapsWideFormsAndLowerCasesFully) {
  EXPECT_EQ(fold_search_text("ＡＢＣ\u3000Revit"), "abc revit");
  // The dotted capital İ is one character of two bytes and folds to two characters of three bytes.
  // Offsets in folded text therefore cannot be used in the original.
  EXPECT_EQ(fold_search_text("İSTANBUL Ωmega"), "i\u0307stanbul ωmega");
}

TEST(KnowledgeSearchText, QueryIsCutIntoWeightedTerms) {
  const SearchTermTable table = search_terms_of(fold_search_text("建筑设计规范 PDF"));
  std::vector<std::tuple<std::string, std::uint64_t, bool>> got;
  for (const auto& term : table.terms()) got.emplace_back(term.text, term.weight, term.word_bounded);
  // A run of ideographs gives the whole run and its overlapping pairs, so six characters yield
  // five pairs. Only the Latin word is word-bounded. The whole query comes last with the largest
  // weight, 60, which rewards a text holding it as one phrase.
  const std::vector<std::tuple<std::string, std::uint64_t, bool>> expected = {
      {"建筑设计规范", 24, false}, {"建筑", 3, false}, {"筑设", 3, false},          {"设计", 3, false},
      {"计规", 3, false},          {"规范", 3, false}, {"pdf", 10, true}, {"建筑设计规范 pdf", 60, false}};
  EXPECT_EQ(got, expected);
}

TEST(KnowledgeSearchText, StopWordsAloneGiveNoTerms) {
  EXPECT_TRUE(search_terms_of(fold_search_text("the what")).empty());
  EXPECT_TRUE(search_terms_of(fold_search_text("  ,;  ")).empty());
}

TEST(KnowledgeSearchText, ScoresCountEachTermOnceAndRespectWordBounds) {
  // In the fifth case the text holds three of the five pairs, giving 3 + 3 + 3 = 9. In the last
  // one, pdf adds 10 to the same 9, while "xdwg" adds nothing because a word character precedes
  // dwg. "Revit" scores 12 and not 12 + 60: a query of one word gets no extra phrase term.
  const struct {
    std::string_view query;
    std::string_view text;
    std::uint64_t score;
  } cases[] = {
      {"Revit", "Revit族库", 12},              // an ideograph is a fine neighbour
      {"Revit", "revitalize", 0},              // a word character is not
      {"Revit", "use revit, then REVIT", 12},  // one term counts once
      {"ＡＢＣ", "xx ABC yy", 10},
      {"建筑设计规范", "设计规范", 9},          // the pieces stand in for the whole run
      {"black chair", "a Black Chair here", 12 + 12 + 60},
      // Ten terms: scored by one automaton for all of them, not term by term.
      {"建筑设计规范 pdf dwg", "设计规范 PDF, xdwg", 3 + 3 + 3 + 10},
  };
  for (const auto& c : cases) EXPECT_EQ(score_of(c.query, c.text), c.score) << c.query << " in " << c.text;
}

class KnowledgeSearch : public KnowledgeStoreTest {
 protected:
  // Fails the test on an error and goes on with an empty result. Tests that expect an error call
  // search_knowledge_files themselves.
  KnowledgeSearchResult search(const std::vector<std::string>& ids, std::string_view query,
                               std::optional<std::uint64_t> limit = std::nullopt) {
    auto result = search_knowledge_files(base(), ids, query, limit);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
    return result ? *result : KnowledgeSearchResult{};
  }
};

TEST_F(KnowledgeSearch, LinesAreNumberedFromOneWithBlankAndCrlfLines) {
  const KnowledgeFile file = imported("notes.md", "intro\r\n\r\n  Revit族库  \r\nrevitalize\n");
  const auto result = search({file.id}, "Revit");
  ASSERT_EQ(result.matches.size(), 1u);
  EXPECT_EQ(result.matches[0].excerpt, "Revit族库");
  EXPECT_EQ(result.matches[0].line_start, 3u);
  EXPECT_EQ(result.matches[0].line_end, 3u);
  EXPECT_EQ(result.matches[0].file_name, "notes.md");
  EXPECT_TRUE(result.unavailable_file_ids.empty());
}

TEST_F(KnowledgeSearch, RanksByScoreKeepingDiscoveryOrderOnTies) {
  const KnowledgeFile a = imported("a.txt", "oak table\noak\nnothing\n");
  const KnowledgeFile b = imported("b.txt", "oak\noak table here\n");
  const auto result = search({a.id, b.id}, "oak table");
  std::vector<std::pair<std::string, std::uint64_t>> order;
  for (const auto& m : result.matches) order.emplace_back(m.file_id, m.line_start);
  // The two lines with the whole phrase come first, then the two with "oak" alone. Inside each
  // pair the scores are equal, so the order of the ids in the call decides.
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {a.id, 1}, {b.id, 2}, {a.id, 2}, {b.id, 1}};
  EXPECT_EQ(order, expected);
}

TEST_F(KnowledgeSearch, NameOnlyMatchRanksBelowEveryLineMatch) {
  const KnowledgeFile named = imported("walnut-guide.txt", "\n\n  first line  \nsecond\n");
  const KnowledgeFile lined = imported("other.txt", "walnut veneer\n");
  const auto result = search({named.id, lined.id}, "walnut");
  ASSERT_EQ(result.matches.size(), 2u);
  EXPECT_EQ(result.matches[0].file_id, lined.id);
  EXPECT_EQ(result.matches[1].file_id, named.id);
  EXPECT_EQ(result.matches[1].excerpt, "first line");
  EXPECT_EQ(result.matches[1].line_start, 3u);
}

TEST_F(KnowledgeSearch, LongLinesAreScoredInOverlappingWindows) {
  std::string line(1000, 'x');
  for (std::size_t i = 9; i < line.size(); i += 10) line[i] = ' ';
  // Puts the word at 950 to 954, with a blank at 949, so it is properly bounded. The first two
  // windows end at 599 and 943, before the word begins.
  line.replace(950, 9, "maple    ");
  const KnowledgeFile file = imported("long.txt", line);
  const auto result = search({file.id}, "maple");
  ASSERT_EQ(result.matches.size(), 1u);
  // The trimmed line has 999 characters: windows start at 0, 344 and 688,
  // and only the last one holds the word.
  EXPECT_EQ(result.matches[0].excerpt, line.substr(688, 311));
}

// The best window of one long trimmed line by the windows' definition: each
// 600-character window cut from the original, folded alone and scored alone.
struct ExpectedWindow {
  std::string excerpt;
  // Stays 0, with an empty excerpt, when no window holds any term.
  std::uint64_t score = 0;
};

ExpectedWindow best_window_by_definition(std::string_view query, std::string_view line) {
  auto scorer = SearchScorer::build(search_terms_of(fold_search_text(query)));
  EXPECT_TRUE(scorer.has_value());
  if (!scorer) return {};
  const std::size_t chars = core::count_scalars(line);
  ExpectedWindow best;
  std::string_view rest = line;
  for (std::size_t start = 0;; start += kWindowStepChars) {
    const std::string_view window = leading_excerpt(rest);
    const std::uint64_t score = scorer->score(fold_search_text(window));
    // Strictly greater, so the earliest of several equally good windows is kept.
    if (score > best.score) best = {std::string(window), score};
    // Stops at the first window that reaches the line's end. With 999 characters, 999 and 655 are
    // left at starts 0 and 344, both above 600; at 688 only 311 are left. The subtraction cannot
    // wrap, because a step is shorter than the window that still had text after it.
    if (chars - start <= kWindowChars) break;
    // The step is counted in characters but cut in bytes, so the offset is looked up to avoid
    // splitting a multi-byte character.
    rest.remove_prefix(core::scalar_byte_offset(rest, kWindowStepChars));
  }
  return best;
}

// One line of tokens whose folded forms are longer or shorter than they are
// (İ, full-width letters, the ideographic space), of two and four bytes, runs
// of blanks, and the query's words glued to word characters, so that windows
// cut words and characters shift between the text and its folded form.
std::string long_line_of(std::mt19937& random, std::size_t bytes) {
  static const std::string_view tokens[] = {"maple", "xmaple", "maplex", "MAPLE", "ＭＡＰＬＥ", "oak",    "Oak-",
                                            "İ",     "Ωmega",  "楓木",   "楓",    "木材",       "\u3000", "🌲",
                                            "     ", "veneer", "設計",   "规范",  "a",          "1999"};
  std::string line;
  while (line.size() < bytes) {
    line += tokens[random() % std::size(tokens)];
    // About one token in three is joined to the next without a blank, which creates further glued
    // words beyond those in the table.
    if (random() % 3 != 0) line += ' ';
  }
  return "x" + line + "x";  // the trimmed line is the whole line
}

TEST_F(KnowledgeSearch, LongLineWindowsScoreAsEachWindowAlone) {
  const std::string_view queries[] = {"maple oak 楓木", "İ Ωmega veneer", "木材設計规范楓木 1999 maple"};
  // A fixed seed gives the same lines on each run, so a mismatch can be reproduced.
  std::mt19937 random(79);
  // Sizes from just over one window to a 1 MiB line.
  for (const std::size_t bytes : {700u, 5'000u, 40'000u, 1u << 20}) {
    const std::string line = long_line_of(random, bytes);
    const KnowledgeFile file = imported("line.txt", line);
    for (const std::string_view query : queries) {
      const ExpectedWindow expected = best_window_by_definition(query, line);
      // Without this, a query that matches nowhere would leave no window to compare.
      ASSERT_GT(expected.score, 0u) << query;
      const auto result = search({file.id}, query, 1);
      ASSERT_EQ(result.matches.size(), 1u) << query << " in " << bytes << " bytes";
      // A line match carries 32 on top of what the scorer gives for its window. The file's name
      // holds none of the query's words, so the amount does not come from there.
      EXPECT_EQ(result.matches[0].score, expected.score + 32) << query << " in " << bytes << " bytes";
      EXPECT_EQ(result.matches[0].excerpt, expected.excerpt) << query << " in " << bytes << " bytes";
      EXPECT_EQ(result.matches[0].line_start, 1u);
    }
  }
}

TEST_F(KnowledgeSearch, AWordCutByAWindowsEdgeCountsInThatWindow) {
  // 1000 characters: windows start at 0, 344 and 688. "maple" follows a
  // word character, so it counts only in a window that starts on it: the
  // third one.
  std::string line(1000, 'y');
  // The blanks end at 679, which leaves 680 to 687 as word characters directly before the word at
  // 688. In the second window, 344 to 943, the text therefore reads "ymaple" and does not count.
  for (std::size_t i = 9; i < 680; i += 10) line[i] = ' ';
  line.replace(688, 6, "maple ");
  const KnowledgeFile file = imported("cut.txt", line);
  const auto result = search({file.id}, "maple");
  ASSERT_EQ(result.matches.size(), 1u);
  EXPECT_EQ(result.matches[0].excerpt, line.substr(688));
}

TEST_F(KnowledgeSearch, UnreadableFilesAreReportedAndTheOthersStillSearched) {
  const KnowledgeFile good = imported("good.txt", "birch\n");
  const KnowledgeFile shortened = imported("short.txt", "birch plywood\n");
  // The word is still in the text, but 12 bytes are left of the recorded 14, so the file is
  // reported and not searched.
  testing::write_bytes(base() / shortened.id / "text.utf8", "birch plywoo");
  const std::string missing(32, 'd');
  // A malformed id is reported like a missing file and does not fail the search. The id given
  // twice yields one match, and the unavailable ids keep the order of the call.
  const auto result = search({missing, good.id, "NOT-AN-ID", shortened.id, good.id}, "birch");
  ASSERT_EQ(result.matches.size(), 1u);
  EXPECT_EQ(result.matches[0].file_id, good.id);
  EXPECT_EQ(result.unavailable_file_ids, (std::vector<std::string>{missing, "NOT-AN-ID", shortened.id}));
}

TEST_F(KnowledgeSearch, LimitsAndQueryChecks) {
  std::string many;
  for (int i = 0; i < 10; ++i) many += "cedar " + std::to_string(i) + "\n";
  const KnowledgeFile file = imported("c.txt", many);
  const std::string missing(32, 'e');
  // Ten lines match: without a limit six are returned, and a larger limit does not raise that. A
  // smaller one is respected.
  EXPECT_EQ(search({file.id}, "cedar").matches.size(), 6u);
  EXPECT_EQ(search({file.id}, "cedar", 100).matches.size(), 6u);
  EXPECT_EQ(search({file.id}, "cedar", 2).matches.size(), 2u);
  const auto none = search({file.id, missing}, "cedar", 0);  // reads no file at all
  EXPECT_TRUE(none.matches.empty());
  EXPECT_TRUE(none.unavailable_file_ids.empty());
  // A query of stop words has no terms, so the missing file is not looked for and not reported, as
  // with a limit of 0.
  EXPECT_TRUE(search({missing}, "the what").unavailable_file_ids.empty());

  std::string ideographs;
  for (int i = 0; i < 256; ++i) ideographs += "木";
  // The limit counts characters, not bytes: 256 ideographs take 768 bytes and pass. The blanks
  // around them do not count, as they would make 258.
  EXPECT_TRUE(search_knowledge_files(base(), std::vector<std::string>{file.id}, " " + ideographs + " ", {}).has_value());
  EXPECT_EQ(test::error_of(search_knowledge_files(base(), std::vector<std::string>{file.id}, ideographs + "木", {})),
            "知识库搜索词最多 256 字符");
  std::vector<std::string> ids;
  // These ids are malformed too, yet the call fails on their number instead of listing them as
  // unavailable.
  for (int i = 0; i < 25; ++i) ids.push_back(std::to_string(i));
  EXPECT_EQ(test::error_of(search_knowledge_files(base(), ids, "cedar", {})), "每次最多处理 24 个知识文件");
}

}  // namespace
}  // namespace velmora::knowledge
