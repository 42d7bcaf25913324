#include "knowledge/knowledge_search.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "knowledge/knowledge_file.hpp"
#include "knowledge/managed_files.hpp"
#include "knowledge/search_text.hpp"

namespace velmora::knowledge {

namespace {

constexpr std::uint64_t kNameBonus = 32;
constexpr std::uint64_t kNameBonusCap = 8;
constexpr std::uint64_t kNameOnlyCap = 24;

// The best `limit` candidates, highest score first; ties keep the earlier.
class KeptMatches {
 public:
  explicit KeptMatches(std::size_t limit) : limit_(limit) {}
  void offer(KnowledgeSearchMatch candidate) {
    const auto place = std::upper_bound(kept_.begin(), kept_.end(), candidate.score,
                                        [](std::uint64_t score, const KnowledgeSearchMatch& m) { return score > m.score; });
    if (static_cast<std::size_t>(place - kept_.begin()) >= limit_) return;
    const auto at = place - kept_.begin();
    if (kept_.size() == limit_) kept_.pop_back();
    kept_.insert(kept_.begin() + at, std::move(candidate));
  }
  std::vector<KnowledgeSearchMatch> take() { return std::move(kept_); }

 private:
  std::size_t limit_;
  std::vector<KnowledgeSearchMatch> kept_;
};

// The text of a knowledge file, or nothing when it cannot be searched.
std::optional<std::pair<StoredKnowledgeFile, std::string>> readable_text(const std::filesystem::path& base,
                                                                         const std::string& id) {
  auto stored = read_knowledge_metadata(base, id);
  if (!stored || !*stored) return std::nullopt;
  const std::uint64_t text_bytes = (*stored)->record.text_bytes;
  auto file = open_managed_knowledge_file((*stored)->folder / "text.utf8", text_bytes);
  if (!file) return std::nullopt;
  auto text = read_knowledge_file_limited(std::move(*file), text_bytes, kDamagedText);
  if (!text || text->size() != text_bytes || !core::is_valid_utf8(*text) || core::trim_unicode(*text).empty())
    return std::nullopt;
  return std::pair{std::move(**stored), std::move(*text)};
}

std::string_view name_stem(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

struct BestWindow {
  std::string_view excerpt;
  std::uint64_t score = 0;
};

// The first window of the highest score above 0 of a trimmed line;
// `folded` is scratch space reused from line to line.
BestWindow best_window(const SearchScorer& scorer, std::string_view line, std::string& folded) {
  BestWindow best;
  const std::size_t chars = core::count_scalars(line);
  if (chars <= kWindowChars) {
    fold_search_text_into(line, folded);
    best.score = scorer.score(folded);
    if (best.score > 0) best.excerpt = line;
    return best;
  }
  for (std::size_t start = 0;; start += kWindowStepChars) {
    const std::string_view rest = line.substr(core::scalar_byte_offset(line, start));
    const std::string_view window = leading_excerpt(rest);
    fold_search_text_into(window, folded);
    const std::uint64_t score = scorer.score(folded);
    if (score > best.score) best = {window, score};
    if (chars - start <= kWindowChars) break;
  }
  return best;
}

void scan_file(const SearchScorer& scorer, const std::string& id, const KnowledgeFile& record, std::string_view text,
               KeptMatches& kept) {
  const std::uint64_t name_score = scorer.score(fold_search_text(name_stem(record.name)));
  const std::uint64_t bonus = kNameBonus + std::min(name_score, kNameBonusCap);
  std::optional<std::pair<std::uint64_t, std::string_view>> first_line;
  bool matched = false;
  std::uint64_t number = 0;
  std::string folded;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t feed = text.find('\n', at);
    std::string_view line = text.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at);
    at = feed == std::string_view::npos ? text.size() : feed + 1;
    ++number;
    if (line.ends_with('\r') && feed != std::string_view::npos) line.remove_suffix(1);
    line = core::trim_unicode(line);
    if (line.empty()) continue;
    if (!first_line) first_line.emplace(number, line);
    const BestWindow best = best_window(scorer, line, folded);
    if (best.score == 0) continue;
    matched = true;
    kept.offer({id, record.name, std::string(best.excerpt), number, number, best.score + bonus});
  }
  if (!matched && name_score > 0 && first_line)
    kept.offer({id, record.name, std::string(leading_excerpt(first_line->second)), first_line->first,
                first_line->first, std::min(name_score, kNameOnlyCap)});
}

}  // namespace

std::string_view leading_excerpt(std::string_view text) {
  return core::trim_unicode(core::take_scalars(text, kWindowChars));
}

core::Result<KnowledgeSearchResult> search_knowledge_files(const std::filesystem::path& base,
                                                           std::span<const std::string> file_ids,
                                                           std::string_view query,
                                                           std::optional<std::uint64_t> limit) {
  const std::lock_guard hold(knowledge_base_lock());
  auto ids = dedupe_knowledge_file_ids(file_ids);
  VELMORA_TRY(ids);
  const std::size_t wanted = static_cast<std::size_t>(std::min(limit.value_or(kMaxSearchLimit), kMaxSearchLimit));
  const std::string_view trimmed = core::trim_unicode(query);
  if (core::count_scalars(trimmed) > kMaxQueryChars)
    return core::fail("知识库搜索词最多 " + std::to_string(kMaxQueryChars) + " 字符");
  const SearchTermTable terms = search_terms_of(fold_search_text(trimmed));
  if (terms.empty()) return KnowledgeSearchResult{};
  auto scorer = SearchScorer::build(terms);
  VELMORA_TRY(scorer);
  if (wanted == 0) return KnowledgeSearchResult{};

  KnowledgeSearchResult result;
  KeptMatches kept(wanted);
  for (const std::string& id : *ids) {
    auto readable = readable_text(base, id);
    if (!readable) {
      result.unavailable_file_ids.push_back(id);
      continue;
    }
    scan_file(*scorer, id, readable->first.record, readable->second, kept);
  }
  result.matches = kept.take();
  return result;
}

}  // namespace velmora::knowledge
