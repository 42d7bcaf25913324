#include "knowledge/knowledge_search.hpp"

#include <algorithm>
#include <mutex>
#include <new>
#include <span>

#include "core/text.hpp"
#include "knowledge/knowledge_file.hpp"
#include "knowledge/managed_files.hpp"
#include "knowledge/search_text.hpp"
#include "knowledge/text_scan.hpp"

namespace velmora::knowledge {

namespace {

constexpr std::uint64_t kNameBonus = 32;
constexpr std::uint64_t kNameBonusCap = 8;
constexpr std::uint64_t kNameOnlyCap = 24;

// The best `limit` candidates, highest score first; ties keep the earlier.
class KeptMatches {
 public:
  explicit KeptMatches(std::size_t limit) : limit_(limit) {}
  // Whether a candidate of `score` would be kept (so its excerpt is worth copying).
  bool wants(std::uint64_t score) const { return kept_.size() < limit_ || score > kept_.back().score; }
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

// Storage aligned to a cache line. The kernel copies a file from its cache
// pages, which are page-aligned, fastest into a buffer of the same alignment
// within a line: into one 16 bytes off, as a large allocation's data is, the
// copy (a third of a search's time) ran a third slower.
class LineAlignedBytes {
 public:
  explicit LineAlignedBytes(std::size_t size)
      : data_(static_cast<char*>(::operator new(size, kAlignment))), size_(size) {}
  ~LineAlignedBytes() { ::operator delete(data_, kAlignment); }
  LineAlignedBytes(const LineAlignedBytes&) = delete;
  LineAlignedBytes& operator=(const LineAlignedBytes&) = delete;
  std::span<char> first(std::size_t size) { return {data_, std::min(size, size_)}; }

 private:
  static constexpr std::align_val_t kAlignment{64};
  char* data_;
  std::size_t size_;
};

// A file's text, its folded form and the terms' hits in it, kept from file
// to file and search to search, so that searching does not fault in fresh
// memory each time. The texts are allocated for the largest text at once:
// they never move, and only the pages a search uses are resident. Their own
// lock, not the knowledge base's, is held while a search folds and scores,
// so that imports and removals wait only for a file being read.
struct SearchBuffers {
  SearchBuffers() : text(kMaxTextBytes + 1) { folded.buffer.reserve(folded_bytes_bound(kMaxTextBytes)); }
  std::mutex lock;
  LineAlignedBytes text;
  FoldedText folded;
  std::vector<TermHit> hits;
  std::vector<std::size_t> starts;
};

// The record of a knowledge file with its text read into `buffers`, or
// nothing when it cannot be searched (its UTF-8 is checked as it is folded).
std::optional<std::pair<StoredKnowledgeFile, std::string_view>> readable_text(const std::filesystem::path& base,
                                                                              const std::string& id,
                                                                              SearchBuffers& buffers) {
  auto stored = read_knowledge_metadata(base, id);
  if (!stored || !*stored) return std::nullopt;
  const std::uint64_t text_bytes = (*stored)->record.text_bytes;
  auto file = open_managed_knowledge_file((*stored)->folder / "text.utf8", text_bytes);
  if (!file) return std::nullopt;
  // One byte of room more than the record's size tells a longer file.
  const std::span<char> room = buffers.text.first(static_cast<std::size_t>(text_bytes) + 1);
  auto read = read_knowledge_file_into(std::move(*file), room, kDamagedText);
  if (!read || *read != text_bytes) return std::nullopt;
  const std::string_view text(room.data(), *read);
  if (core::trim_unicode(text).empty()) return std::nullopt;
  return std::pair(std::move(**stored), text);
}

SearchBuffers& search_buffers() {
  static SearchBuffers buffers;
  return buffers;
}

std::string_view name_stem(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

struct BestWindow {
  std::string_view excerpt;
  std::uint64_t score = 0;
};

// The first window of the highest score above 0 of a trimmed line of more
// than 600 characters, lying in `text`, scored from the hits of the folded
// text that start at or after the line's start. A window starts 344
// characters after the last one's start and ends 600 after its own: each
// bound is found from the one before it, so every character is stepped over
// once, and a window's score looks only at the hits inside it.
BestWindow best_window_of_long_line(const SearchScorer& scorer, std::string_view text, std::string_view line,
                                    const FoldedText& folded, std::span<const TermHit> hits) {
  constexpr std::size_t kOverlap = kWindowChars - kWindowStepChars;  // 256
  static_assert(2 * kWindowStepChars >= kWindowChars);
  const auto walk = [&](std::size_t from, std::size_t scalars) {
    return from + valid_scalar_offset(line.substr(from), scalars);
  };
  std::size_t from = 0;                           // this window's first byte in `line`
  std::size_t next = walk(0, kWindowStepChars);  // the next window's
  std::size_t to = walk(next, kOverlap);          // just past this window (as leading_excerpt cuts it)
  std::size_t first = 0;                          // the first hit that may lie in this window or a later one
  BestWindow best;
  while (true) {
    const std::string_view window = core::trim_unicode(line.substr(from, to - from));
    if (!window.empty()) {
      // Trimmed windows start in order, so the hits before this one's start
      // lie in no later window.
      const std::size_t begin = folded.folded_of(static_cast<std::size_t>(window.data() - text.data()));
      const std::size_t end = folded.folded_of(static_cast<std::size_t>(window.data() + window.size() - text.data()));
      while (first < hits.size() && hits[first].start < begin) ++first;
      const std::uint64_t score = scorer.score_range(hits.subspan(first), begin, end);
      if (score > best.score) best = {window, score};
    }
    if (to == line.size()) break;  // this window held the rest of the line
    from = next;
    next = walk(to, 2 * kWindowStepChars - kWindowChars);
    to = walk(next, kOverlap);
  }
  return best;
}

// Scores the lines of `text`, folded once into `folded`: a line of at most
// 600 characters is one window, a longer one is scored window by window,
// both from the hits of the whole folded text (a piece's own edges count as
// word bounds, as when it is scored alone). Only lines with hits are looked
// at, besides the first line that is not blank. False when the text is not
// UTF-8.
bool scan_file(const SearchScorer& scorer, const std::string& id, const KnowledgeFile& record, std::string_view text,
               SearchBuffers& buffers, KeptMatches& kept) {
  FoldedText& folded = buffers.folded;
  if (!fold_whole_text(text, folded)) return false;
  const std::uint64_t name_score = scorer.score(fold_search_text(name_stem(record.name)));
  const std::uint64_t bonus = kNameBonus + std::min(name_score, kNameBonusCap);
  const std::string_view all = folded.text();
  scorer.find_all(all, buffers.hits, buffers.starts);
  const std::vector<TermHit>& hits = buffers.hits;
  FoldedOffsets offsets(folded);
  std::optional<std::pair<std::uint64_t, std::string_view>> first_line;
  bool matched = false;
  std::uint64_t number = 0;
  std::size_t next_hit = 0;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t start = at;
    const std::size_t feed = all.find('\n', at);
    const std::size_t end = feed == std::string_view::npos ? all.size() : feed;
    at = feed == std::string_view::npos ? all.size() : feed + 1;
    ++number;
    const std::size_t first_hit = next_hit;
    while (next_hit < hits.size() && hits[next_hit].start < end) ++next_hit;
    // A line without hits scores 0 in every window.
    if (next_hit == first_hit && first_line) continue;
    const std::size_t original_start = offsets.original_of(start);
    const std::size_t original_end = offsets.original_of(end);
    // A line of at most 600 bytes has at most 600 characters.
    const bool may_be_long = original_end - original_start > kWindowChars;
    const std::string_view line = core::trim_unicode(text.substr(original_start, original_end - original_start));
    if (line.empty()) continue;
    if (!first_line) first_line.emplace(number, line);
    BestWindow best;
    const bool long_line = may_be_long && valid_scalar_offset(line, kWindowChars) < line.size();
    const std::span<const TermHit> line_hits = std::span(hits).subspan(first_hit, next_hit - first_hit);
    if (long_line) {
      best = best_window_of_long_line(scorer, text, line, folded, line_hits);
    } else if (!line_hits.empty()) {
      const std::string_view folded_line = core::trim_unicode(all.substr(start, end - start));
      const auto from = static_cast<std::size_t>(folded_line.data() - all.data());
      best = {line, scorer.score_range(line_hits, from, from + folded_line.size())};
    }
    if (best.score == 0) continue;
    matched = true;
    if (kept.wants(best.score + bonus))
      kept.offer({id, record.name, std::string(best.excerpt), number, number, best.score + bonus});
  }
  if (!matched && name_score > 0 && first_line)
    kept.offer({id, record.name, std::string(leading_excerpt(first_line->second)), first_line->first,
                first_line->first, std::min(name_score, kNameOnlyCap)});
  return true;
}

}  // namespace

std::string_view leading_excerpt(std::string_view text) {
  return core::trim_unicode(core::take_scalars(text, kWindowChars));
}

core::Result<KnowledgeSearchResult> search_knowledge_files(const std::filesystem::path& base,
                                                           std::span<const std::string> file_ids,
                                                           std::string_view query,
                                                           std::optional<std::uint64_t> limit) {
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
  SearchBuffers& buffers = search_buffers();
  const std::lock_guard searching(buffers.lock);
  for (const std::string& id : *ids) {
    // A file's record and text are read together under the knowledge base's
    // lock, so each file is seen whole, before or after an import or removal.
    auto readable = [&] {
      const std::lock_guard reading(knowledge_base_lock());
      return readable_text(base, id, buffers);
    }();
    if (!readable || !scan_file(*scorer, id, readable->first.record, readable->second, buffers, kept))
      result.unavailable_file_ids.push_back(id);
  }
  result.matches = kept.take();
  return result;
}

}  // namespace velmora::knowledge
