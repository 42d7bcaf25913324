/*
 * Finds stored memories in two ways. Recall turns a free-text query into short terms, lets SQLite
 * pick recent candidates that contain at least one of them, then ranks those in memory by the
 * number of terms matched. Listing pages through the records with plain filters and does not look
 * at the switches, so memories of a switched-off kind still appear there. Both sort ties by newest
 * update and then by id, which keeps the order repeatable.
 */
#include "knowledge/memory_recall.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/text.hpp"
#include "knowledge/memory_store.hpp"
#include "library/item_fields.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::knowledge {

namespace {

constexpr std::size_t kRecallQueryChars = 800;
constexpr std::size_t kMaxRecallTerms = 24;
constexpr std::uint64_t kDefaultRecallLimit = 6;
constexpr std::uint64_t kMaxRecallLimit = 8;
constexpr std::uint64_t kDefaultListLimit = 30;
constexpr std::uint64_t kMaxListLimit = 50;
constexpr std::uint64_t kMaxListOffset = 1'000'000;
constexpr std::size_t kMaxFilterChars = 200;

constexpr std::array<std::string_view, 6> kRecallStopWords = {"with", "this", "that", "about", "design", "please"};
constexpr std::array<std::string_view, 12> kRecallStopPairs = {"设计", "帮我", "一个", "一下", "可以", "需要",
                                                               "请问", "这个", "我们", "希望", "记住", "喜欢"};

// A given 0 becomes 1 and is not treated as missing. For recall, no limit gives 6, 0 gives 1 and
// 20 gives 8.
std::uint64_t clamp_count(std::optional<std::uint64_t> given, std::uint64_t fallback, std::uint64_t most) {
  return std::clamp<std::uint64_t>(given.value_or(fallback), 1, most);
}

bool is_recall_ideograph(char32_t c) { return c >= 0x3400 && c <= 0x9FFF; }

// Placeholders ?1 to ?5 are fixed and the terms start at ?6, so 24 terms end at ?29;
// recall_memories must bind in this order. `terms` must be at least 1, since an empty "AND ()" is
// not valid SQL.
std::string candidate_query(std::size_t terms) {
  std::string sql = "SELECT " + std::string(kMemoryRecordColumns) +
                    " FROM design_memory_records WHERE ((kind='davore-image' AND ?1) OR (kind='chat-design' AND ?2)) "
                    "AND (scope='long-term' OR (scope='project' AND project_id=?3) OR (?5 AND kind='chat-design' AND "
                    "evidence='conversation-summary')) AND (?4 IS NULL OR source_id<>?4) AND (";
  for (std::size_t i = 0; i < terms; ++i) {
    if (i > 0) sql += " OR ";
    // The terms consist of ASCII letters and digits or of ideographs, so in valid UTF-8 they hold
    // no % or _ that would need escaping.
    sql += "lower(title || ' ' || content || ' ' || tags_json) LIKE ?" + std::to_string(6 + i) + " ESCAPE '\\'";
  }
  // Ranking sees only the 160 most recently updated candidates; an older record past them is left
  // out however well it matches.
  sql += ") ORDER BY updated_at DESC, id LIMIT 160";
  return sql;
}

// A term counts once, however often it occurs. For the terms "logo" and "配色", a corrected record
// with only "logo" scores 2, the same as an uncorrected one with both, and the newer of the two
// then comes first.
std::int64_t relevance_of(const MemoryRecord& record, const std::vector<std::string>& terms) {
  std::string text = record.title + " " + record.content + " ";
  for (std::size_t i = 0; i < record.tags.size(); ++i) {
    if (i > 0) text += ' ';
    text += record.tags[i];
  }
  const std::string lowered = library::unicode_lower(text);
  std::int64_t relevance = record.user_corrected ? 1 : 0;
  for (const std::string& term : terms)
    if (lowered.find(term) != std::string::npos) ++relevance;
  return relevance;
}

void rank(std::vector<MemoryRecord>& records, const std::vector<std::string>& terms) {
  std::vector<std::pair<std::int64_t, MemoryRecord>> ranked;
  ranked.reserve(records.size());
  // std::move is only a cast here: relevance_of has finished reading the record before
  // emplace_back moves its contents.
  for (auto& record : records) ranked.emplace_back(relevance_of(record, terms), std::move(record));
  std::ranges::stable_sort(ranked, [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    if (a.second.updated_at != b.second.updated_at) return a.second.updated_at > b.second.updated_at;
    return a.second.id < b.second.id;
  });
  records.clear();
  for (auto& [relevance, record] : ranked) records.push_back(std::move(record));
}

}  // namespace

// Yields lower-case ASCII words and overlapping pairs of neighbouring ideographs, as such text has
// no spaces to split at. "Logo 配色方案" gives "logo", "配色", "色方" and "方案". A lone ideograph gives no
// term.
std::vector<std::string> recall_terms_of(std::string_view query) {
  const std::string_view looked_at = core::take_scalars(query, kRecallQueryChars);
  std::vector<std::string> terms;
  const auto keep = [&](std::string term) {
    // Duplicates are skipped, and once 24 terms are kept later ones are dropped, so the start of a
    // long query decides.
    if (terms.size() < kMaxRecallTerms && std::ranges::find(terms, term) == terms.end()) terms.push_back(std::move(term));
  };
  std::string word;
  std::string previous;  // the remembered ideograph, as UTF-8
  const auto end_word = [&] {
    // Words hold only ASCII, so size() counts characters and single letters or digits are dropped.
    if (word.size() >= 2 && std::ranges::find(kRecallStopWords, word) == kRecallStopWords.end()) keep(word);
    word.clear();
  };
  for (std::size_t i = 0; i < looked_at.size();) {
    const std::size_t start = i;
    const auto lead = static_cast<unsigned char>(looked_at[i]);
    // The lead byte gives the length of the character. The min below keeps a sequence cut off at
    // the end of the text from running past it.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    i = std::min(looked_at.size(), i + length);
    const std::string_view unit = looked_at.substr(start, i - start);
    if (length == 1 && std::isalnum(lead)) {
      word += core::ascii_lower(static_cast<char>(lead));
      // A letter or digit breaks the pairing, so "设A计" does not produce "设计".
      previous.clear();
      continue;
    }
    end_word();
    char32_t c = 0;
    // Decodes three-byte characters only, because the accepted range lies wholly within them;
    // others keep 0 and fail the test. E8 AE BE gives 0x8000 + 0xB80 + 0x3E = 0x8BBE, "设".
    if (length == 3 && unit.size() == 3)
      c = (static_cast<char32_t>(lead & 0x0F) << 12) | (static_cast<char32_t>(unit[1] & 0x3F) << 6) |
          static_cast<char32_t>(unit[2] & 0x3F);
    if (!is_recall_ideograph(c)) {
      previous.clear();
      continue;
    }
    if (!previous.empty()) {
      std::string pair = previous + std::string(unit);
      if (std::ranges::find(kRecallStopPairs, pair) == kRecallStopPairs.end()) keep(std::move(pair));
    }
    // Runs after a stop pair too, so "帮我设计" skips "帮我" and "设计" but keeps "我设".
    previous = unit;
  }
  // A query that ends in a word has no following character to close it.
  end_word();
  return terms;
}

core::Result<MemoryRecallResult> recall_memories(const library::LibraryEnv& env, const MemoryQuery& query) {
  auto db = open_design_memory_db(env);
  VELMORA_TRY(db);
  const std::vector<std::string> terms = recall_terms_of(query.query);
  // The settings and the records are read in one transaction, so a switch flipped in between
  // cannot mix two states.
  auto tx = sqlite::Transaction::begin(*db, sqlite::TransactionKind::Deferred);
  VELMORA_TRY(tx);
  auto settings = read_design_memory_settings(*db);
  VELMORA_TRY(settings);
  MemoryRecallResult result{*settings, {}};
  // Besides saving work, this keeps candidate_query from being called with no terms. The answer
  // still carries the settings.
  if (terms.empty() || (!settings->davore_image.enabled && !settings->chat_design.enabled)) return result;

  auto stmt = db->prepare(candidate_query(terms.size()));
  VELMORA_TRY(stmt);
  // The order matches ?1 to ?5. A missing project id binds NULL, and project_id=NULL is never
  // true, so the project clause then admits nothing; a missing excluded source switches that
  // filter off.
  std::vector<sqlite::Value> values{std::int64_t{settings->davore_image.enabled},
                                    std::int64_t{settings->chat_design.enabled},
                                    query.project_id ? sqlite::Value(*query.project_id) : sqlite::Value(nullptr),
                                    query.exclude_source_id ? sqlite::Value(*query.exclude_source_id)
                                                            : sqlite::Value(nullptr),
                                    std::int64_t{query.include_related_summaries.value_or(false)}};
  for (const std::string& term : terms) values.emplace_back("%" + term + "%");
  VELMORA_TRY(stmt->bind_values(values));
  auto records = stmt->collect_rows(memory_record_from_row);
  VELMORA_TRY(records);
  rank(*records, terms);
  // The min matters: resize to more than the number found would add empty records.
  records->resize(std::min<std::size_t>(records->size(), clamp_count(query.limit, kDefaultRecallLimit, kMaxRecallLimit)));
  VELMORA_TRY(tx->commit());
  result.records = std::move(*records);
  return result;
}

core::Result<MemoryListResult> list_memories(const library::LibraryEnv& env, const std::optional<std::string>& kind,
                                             std::optional<std::uint64_t> offset, std::optional<std::uint64_t> limit,
                                             const std::optional<MemoryListFilter>& filter) {
  auto db = open_design_memory_db(env);
  VELMORA_TRY(db);
  if (kind && !is_memory_kind(*kind)) return core::fail(std::string(kUnknownKindText));
  const std::optional<std::string> scope = filter ? filter->scope : std::nullopt;
  if (scope && *scope != kLongTermScope && *scope != kProjectScope) return core::fail("未知的记忆范围");
  const std::string_view text = core::trim_unicode(filter && filter->query ? *filter->query : std::string_view());
  if (core::count_scalars(text) > kMaxFilterChars) return core::fail("记忆搜索词最多 200 个字符");
  const std::uint64_t page = clamp_count(limit, kDefaultListLimit, kMaxListLimit);
  // A larger offset is lowered to the maximum, not refused.
  const std::uint64_t skip = std::min(offset.value_or(0), kMaxListOffset);

  // instr compares literally, so % and _ in the search text have no special meaning, and '' turns
  // the text filter off. A missing label yields NULL, which merely fails that one alternative.
  auto stmt = db->prepare(
      "SELECT " + std::string(kMemoryRecordColumns) +
      " FROM design_memory_records WHERE (?1 IS NULL OR kind=?1) AND (?4 IS NULL OR scope=?4) "
      "AND (?5='' OR instr(lower(title), ?5)>0 OR instr(lower(content), ?5)>0 OR instr(lower(tags_json), ?5)>0 "
      "OR instr(lower(coalesce(project_id, '')), ?5)>0 OR instr(lower(json_extract(attribution_json, '$.label')), "
      "?5)>0) ORDER BY updated_at DESC, id LIMIT ?2 OFFSET ?3");
  VELMORA_TRY(stmt);
  // One row more than the page is requested to learn whether more follow: for 30 it asks for 31,
  // and a 31st row sets has_more and is cut off.
  VELMORA_TRY(stmt->bind_all(kind, static_cast<std::int64_t>(page + 1), static_cast<std::int64_t>(skip), scope,
                             core::ascii_lower(text)));
  auto records = stmt->collect_rows(memory_record_from_row);
  VELMORA_TRY(records);
  MemoryListResult result;
  result.has_more = records->size() > page;
  if (result.has_more) records->resize(page);
  result.records = std::move(*records);
  return result;
}

}  // namespace velmora::knowledge
