// The two searches of the knowledge subsystem on generated data, each
// alternated with a floor doing the least the same answer needs:
//   - recall over 100,000 design memories (recall_memories, which opens its
//     connection, reads the switches and ranks) against the same candidate
//     SELECT run raw on an open connection;
//   - knowledge search over 24 knowledge files (the most one search takes)
//     of 12, 48 and 192 MB of mixed text and 48 MB of mostly Chinese text
//     (search_knowledge_files: reads, validates, folds, windows and scores),
//     against knowledge_floor.cpp, which computes the same answer the best
//     plain way with no code of the program (checked equal before timing);
//   - the same over text whose lines are paragraphs (a few sentences to a
//     few dozen, most of them longer than one 600-character window): 12 and
//     48 MB mixed, 48 MB Chinese;
//   - one search of one file that is a single line: 256 KiB to 2 MiB of
//     paragraphs run together, and an 8 MB minified JSON file.
// The run ends with each median ratio native / floor and its spread.
//
// The data is generated once into $TMPDIR (or /tmp) and reused while its
// generation marker matches; set VELMORA_BENCH_KNOWLEDGE_DIR to keep it elsewhere.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>

#include "chat/attachment_file.hpp"
#include "knowledge/knowledge_import.hpp"
#include "knowledge/knowledge_search.hpp"
#include "knowledge/managed_files.hpp"
#include "knowledge/memory_recall.hpp"
#include "knowledge/memory_records.hpp"
#include "knowledge/memory_store.hpp"
#include "library/library_database.hpp"
#include "sqlite/transaction.hpp"
#include "knowledge_floor.hpp"
#include "support/ratio_report.hpp"
#include "support/vocabulary.hpp"
#include "support/program_tree.hpp"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

constexpr int kMemories = 100'000;
// As many files as one search takes, at three sizes: 12, 48 and 192 MB.
constexpr int kKnowledgeFiles = 24;
constexpr std::size_t kMixedBytesPerFile[] = {500'000, 2'000'000, 8'000'000};
constexpr std::size_t kChineseBytesPerFile = 2'000'000;
constexpr std::string_view kGeneration = "v3-100000-24x0.5,2,8MB-24x2MB";
// Paragraph lines: 12 and 48 MB mixed, 48 MB Chinese; single lines.
constexpr std::size_t kParagraphBytesPerFile[] = {500'000, 2'000'000};
constexpr std::size_t kOneLineBytes[] = {256 << 10, 512 << 10, 1 << 20, 2 << 20};
constexpr std::size_t kJsonBytes = 8'000'000;
constexpr std::string_view kLongLineGeneration = "v1-24x0.5,2MB-24x2MB-256K,512K,1M,2M-8MB";

using bench::vocabulary;

fs::path bench_dir() {
  const char* configured = std::getenv("VELMORA_BENCH_KNOWLEDGE_DIR");
  return configured ? fs::path(configured) : fs::temp_directory_path() / "velmora-bench-knowledge";
}

library::LibraryEnv bench_env() {
  library::LibraryEnv env{{}, bench::program_tree().kept(), {}, {}};
  env.app_data_dir = bench_dir();
  return env;
}

std::string sentence(std::mt19937& random, int words) {
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i > 0) text += ' ';
    text += vocabulary()[random() % vocabulary().size()];
  }
  return text;
}

void fail(const std::string& what) {
  std::cerr << "knowledge bench: " << what << "\n";
  std::exit(1);
}

void generate_memories(std::mt19937& random) {
  auto db = knowledge::open_design_memory_db(bench_env());
  if (!db) fail(db.error());
  auto tx = sqlite::Transaction::begin(*db, sqlite::TransactionKind::Immediate);
  if (!tx) fail(tx.error());
  auto insert = db->prepare(
      "INSERT INTO design_memory_records (id, kind, source_id, scope, project_id, title, content, tags_json, evidence, "
      "attribution_json, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11)");
  if (!insert) fail(insert.error());
  for (int i = 0; i < kMemories; ++i) {
    const bool image = i % 2 == 0;
    const bool project = i % 5 == 0;
    const std::vector<std::string> tags = {sentence(random, 1), sentence(random, 1)};
    auto bound = insert->bind_all(
        "m" + std::to_string(i), image ? "davore-image" : "chat-design", "s" + std::to_string(i % 1000),
        project ? "project" : "long-term",
        project ? std::optional<std::string>("p" + std::to_string(i % 7)) : std::nullopt, sentence(random, 3),
        sentence(random, 24), knowledge::tags_json_text(tags), image ? "analyzed-image" : "explicit-user-statement",
        knowledge::attribution_json_text({"bench", {}, {}, {}}), std::int64_t{i});
    if (!bound) fail(bound.error());
    if (auto done = insert->execute(); !done) fail(done.error());
    if (auto reset = insert->reset(); !reset) fail(reset.error());
  }
  if (auto done = db->execute_script("UPDATE design_memory_switches SET enabled=1"); !done) fail(done.error());
  if (auto done = tx->commit(); !done) fail(done.error());
}

// Made-up Chinese words of one to four characters from a set of common
// ones, so that two-character pieces of a query recur as in real text.
const std::vector<std::string>& chinese_words() {
  static const std::vector<std::string> words = [] {
    const std::string_view characters =
        "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多"
        "定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因"
        "由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解"
        "问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少"
        "图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处理族库规范筑";
    std::vector<std::string> singles;
    for (std::size_t i = 0; i < characters.size(); i += 3) singles.emplace_back(characters.substr(i, 3));
    std::vector<std::string> made;
    std::mt19937 random(7);
    for (int i = 0; i < 4096; ++i) {
      std::string word;
      const int length = 1 + static_cast<int>(random() % 4);
      for (int k = 0; k < length; ++k) word += singles[random() % singles.size()];
      made.push_back(std::move(word));
    }
    return made;
  }();
  return words;
}

std::string chinese_sentence(std::mt19937& random, int words) {
  std::string text;
  for (int i = 0; i < words; ++i) {
    text += chinese_words()[random() % chinese_words().size()];
    if (random() % 9 == 0) text += "，";
  }
  return text + "。";
}

enum class Corpus { Mixed, Chinese, MixedParagraphs, ChineseParagraphs, OneLine, MinifiedJson };

std::string_view corpus_name(Corpus corpus) {
  switch (corpus) {
    case Corpus::Mixed: return "mixed";
    case Corpus::Chinese: return "chinese";
    case Corpus::MixedParagraphs: return "mixed-paragraphs";
    case Corpus::ChineseParagraphs: return "chinese-paragraphs";
    case Corpus::OneLine: return "one-line";
    case Corpus::MinifiedJson: return "json";
  }
  return "";
}

std::string short_line(std::mt19937& random, Corpus corpus);

// A paragraph: 2 to 40 of the corpus's short lines run together.
std::string paragraph(std::mt19937& random, Corpus corpus) {
  std::string text;
  const int sentences = 2 + static_cast<int>(random() % 39);
  for (int i = 0; i < sentences; ++i) {
    if (i > 0 && corpus != Corpus::Chinese) text += ' ';
    text += short_line(random, corpus);
  }
  return text;
}

// A record of a minified JSON export: keys, numbers, and strings of words.
std::string json_record(std::mt19937& random) {
  std::string text = "{\"id\":" + std::to_string(random() % 1'000'000) + ",\"name\":\"" + sentence(random, 2) +
                     "\",\"tags\":[\"" + sentence(random, 1) + "\",\"" + sentence(random, 1) +
                     "\"],\"size\":" + std::to_string(random() % 5000) + "." + std::to_string(random() % 100) +
                     ",\"note\":\"" + short_line(random, Corpus::Mixed) + "\"}";
  return text;
}

std::string corpus_line(std::mt19937& random, Corpus corpus) {
  switch (corpus) {
    case Corpus::MixedParagraphs:
    case Corpus::OneLine: return paragraph(random, Corpus::Mixed);
    case Corpus::ChineseParagraphs: return paragraph(random, Corpus::Chinese);
    case Corpus::MinifiedJson: return json_record(random);
    default: return short_line(random, corpus);
  }
}

std::string short_line(std::mt19937& random, Corpus corpus) {
  if (corpus == Corpus::Chinese) {
    std::string line = chinese_sentence(random, 6 + static_cast<int>(random() % 30));
    if (random() % 40 == 0) line += " Revit族库";
    if (random() % 25 == 0) line += vocabulary()[random() % vocabulary().size()];
    return line;
  }
  std::string line = sentence(random, 4 + static_cast<int>(random() % 20));
  if (random() % 50 == 0) line += " Revit族库";
  if (random() % 200 == 0) line += " 建筑设计规范";
  return line;
}

// `files` files of about `bytes_per_file`, of lines of the corpus, or of one
// line for the one-line corpora (JSON records are joined by commas).
void generate_knowledge(std::mt19937& random, Corpus corpus, std::size_t bytes_per_file,
                        int files = kKnowledgeFiles) {
  const fs::path sources = bench_dir() / "sources";
  fs::create_directories(sources);
  const std::string set = std::string(corpus_name(corpus)) + "-" + std::to_string(bytes_per_file);
  std::ofstream ids(bench_dir() / ("knowledge-ids-" + set + ".txt"));
  const bool one_line = corpus == Corpus::OneLine || corpus == Corpus::MinifiedJson;
  const std::string_view separator = corpus == Corpus::MinifiedJson ? "," : one_line ? " " : "\n";
  for (int f = 0; f < files; ++f) {
    const fs::path path =
        sources / (set + "-notes-" + std::to_string(f) + (corpus == Corpus::MinifiedJson ? ".json" : ".md"));
    {
      std::ofstream out(path, std::ios::binary);
      if (corpus == Corpus::MinifiedJson) out << '[';
      std::size_t written = 0;
      while (written < bytes_per_file) {
        std::string line = corpus_line(random, corpus);
        written += line.size() + separator.size();
        if (!one_line || written < bytes_per_file) line += separator;
        out << line;
      }
      if (corpus == Corpus::MinifiedJson) out << ']';
    }
    const std::lock_guard hold(knowledge::knowledge_base_lock());
    auto opened = chat::read_attachment_file_meta(path, velmora::bench::program_tree().kept());
    if (!opened) fail(opened.error());
    auto file = knowledge::import_knowledge_file(bench_dir() / knowledge::kKnowledgeBaseFolder, path, std::move(*opened),
                                                 core::os_random());
    if (!file) fail(file.error());
    ids << file->id << "\n";
  }
}

bool marker_holds(const fs::path& marker, std::string_view generation) {
  std::ifstream in(marker);
  std::string text;
  std::getline(in, text);
  return text == generation;
}

// The generated data, made once per generation; the long-line sets have a
// generation of their own, so adding them leaves the first sets as they are.
void ensure_data() {
  static std::once_flag once;
  std::call_once(once, [] {
    const fs::path marker = bench_dir() / "generation.txt";
    if (!marker_holds(marker, kGeneration)) {
      fs::remove_all(bench_dir());
      fs::create_directories(bench_dir());
      std::mt19937 random(42);
      generate_memories(random);
      for (const std::size_t bytes : kMixedBytesPerFile) generate_knowledge(random, Corpus::Mixed, bytes);
      generate_knowledge(random, Corpus::Chinese, kChineseBytesPerFile);
      std::ofstream(marker) << kGeneration;
    }
    const fs::path long_marker = bench_dir() / "generation-long-lines.txt";
    if (!marker_holds(long_marker, kLongLineGeneration)) {
      std::mt19937 random(79);
      for (const std::size_t bytes : kParagraphBytesPerFile) generate_knowledge(random, Corpus::MixedParagraphs, bytes);
      generate_knowledge(random, Corpus::ChineseParagraphs, kParagraphBytesPerFile[1]);
      for (const std::size_t bytes : kOneLineBytes) generate_knowledge(random, Corpus::OneLine, bytes, 1);
      generate_knowledge(random, Corpus::MinifiedJson, kJsonBytes, 1);
      std::ofstream(long_marker) << kLongLineGeneration;
    }
  });
}

std::vector<std::string> knowledge_ids(Corpus corpus, std::size_t bytes_per_file) {
  std::vector<std::string> ids;
  std::ifstream in(bench_dir() / ("knowledge-ids-" + std::string(corpus_name(corpus)) + "-" +
                                  std::to_string(bytes_per_file) + ".txt"));
  for (std::string id; std::getline(in, id);) ids.push_back(id);
  return ids;
}

// Three words of the vocabulary: each names a few hundred memories.
const std::string kRecallQuery = vocabulary()[300] + " " + vocabulary()[1200] + " " + vocabulary()[2900];
const std::string kSearchQuery = "Revit 族库 " + vocabulary()[777];
// Four ideographs (a term and its three two-character pieces), two, a word.
const std::string kChineseQuery = "设计规范 族库 " + vocabulary()[777];

bench::Sides recall_sides() {
  ensure_data();
  auto db = std::make_shared<sqlite::Connection>();
  auto opened = library::open_library_db(bench_env());
  if (!opened) fail(opened.error());
  *db = std::move(*opened);
  const auto terms = knowledge::recall_terms_of(kRecallQuery);
  std::string sql = "SELECT " + std::string(knowledge::kMemoryRecordColumns) +
                    " FROM design_memory_records WHERE ((kind='davore-image' AND ?1) OR (kind='chat-design' AND ?2)) "
                    "AND (scope='long-term' OR (scope='project' AND project_id=?3) OR (?5 AND kind='chat-design' AND "
                    "evidence='conversation-summary')) AND (?4 IS NULL OR source_id<>?4) AND (";
  for (std::size_t i = 0; i < terms.size(); ++i)
    sql += (i ? " OR " : "") + std::string("lower(title || ' ' || content || ' ' || tags_json) LIKE ?") +
           std::to_string(6 + i) + " ESCAPE '\\'";
  sql += ") ORDER BY updated_at DESC, id LIMIT 160";
  return {[] {
            knowledge::MemoryQuery query{kRecallQuery, true, std::string("p3"), std::nullopt, 8};
            auto result = knowledge::recall_memories(bench_env(), query);
            if (!result) fail(result.error());
            benchmark::DoNotOptimize(result->records.size());
          },
          [db, sql, terms] {
            auto stmt = db->prepare(sql);
            if (!stmt) fail(stmt.error());
            std::vector<sqlite::Value> values{std::int64_t{1}, std::int64_t{1}, std::string("p3"), nullptr,
                                              std::int64_t{1}};
            for (const auto& term : terms) values.emplace_back("%" + term + "%");
            if (auto bound = stmt->bind_values(values); !bound) fail(bound.error());
            std::size_t bytes = 0;
            auto read = stmt->for_each_row([&](const sqlite::Row& row) {
              for (int c = 0; c < 14; ++c) bytes += row.raw_text(c).size();
            });
            if (!read) fail(read.error());
            benchmark::DoNotOptimize(bytes);
          }};
}

bench::Sides search_sides(Corpus corpus, std::size_t bytes_per_file, std::string query) {
  ensure_data();
  const auto ids = knowledge_ids(corpus, bytes_per_file);
  const fs::path base = bench_dir() / knowledge::kKnowledgeBaseFolder;
  // Both sides must give the same answer before their times mean anything.
  auto native = knowledge::search_knowledge_files(base, ids, query, std::nullopt);
  if (!native || native->matches.empty()) fail(native ? "no matches" : native.error());
  auto floor = std::make_shared<bench::KnowledgeFloor>();
  const bench::FloorResult floor_result = floor->search(base, ids, query);
  if (floor_result.matches.size() != native->matches.size() || !floor_result.unavailable.empty())
    fail("the floor found another number of matches");
  for (std::size_t i = 0; i < floor_result.matches.size(); ++i) {
    const auto& a = floor_result.matches[i];
    const auto& b = native->matches[i];
    if (a.file_id != b.file_id || a.excerpt != b.excerpt || a.line != b.line_start || a.score != b.score)
      fail("the floor's match " + std::to_string(i) + " differs: line " + std::to_string(a.line) + " vs " +
           std::to_string(b.line_start));
  }
  return {[base, ids, query] {
            auto result = knowledge::search_knowledge_files(base, ids, query, std::nullopt);
            if (!result || result->matches.empty()) fail(result ? "no matches" : result.error());
            benchmark::DoNotOptimize(result->matches.size());
          },
          [floor, base, ids, query] { benchmark::DoNotOptimize(floor->search(base, ids, query).matches.size()); }};
}

const bench::Comparison kComparisons[] = {
    {"recall over 100,000 memories", "candidate SELECT", recall_sides, 1.2},
    {"knowledge search, 12 MB mixed", "fold-once vectorised search",
     [] { return search_sides(Corpus::Mixed, kMixedBytesPerFile[0], kSearchQuery); }, 1.5},
    {"knowledge search, 48 MB mixed", "fold-once vectorised search",
     [] { return search_sides(Corpus::Mixed, kMixedBytesPerFile[1], kSearchQuery); }, 1.5},
    {"knowledge search, 192 MB mixed", "fold-once vectorised search",
     [] { return search_sides(Corpus::Mixed, kMixedBytesPerFile[2], kSearchQuery); }, 1.5},
    {"knowledge search, 48 MB Chinese", "fold-once vectorised search",
     [] { return search_sides(Corpus::Chinese, kChineseBytesPerFile, kChineseQuery); }, 1.5},
    {"knowledge search, 12 MB mixed paragraphs", "fold-once vectorised search",
     [] { return search_sides(Corpus::MixedParagraphs, kParagraphBytesPerFile[0], kSearchQuery); }, 1.2},
    {"knowledge search, 48 MB mixed paragraphs", "fold-once vectorised search",
     [] { return search_sides(Corpus::MixedParagraphs, kParagraphBytesPerFile[1], kSearchQuery); }, 1.2},
    {"knowledge search, 48 MB Chinese paragraphs", "fold-once vectorised search",
     [] { return search_sides(Corpus::ChineseParagraphs, kParagraphBytesPerFile[1], kChineseQuery); }, 1.2},
    {"knowledge search, one line of 256 KiB", "linear window stepping",
     [] { return search_sides(Corpus::OneLine, kOneLineBytes[0], kSearchQuery); }, 1.2},
    {"knowledge search, one line of 512 KiB", "linear window stepping",
     [] { return search_sides(Corpus::OneLine, kOneLineBytes[1], kSearchQuery); }, 1.2},
    {"knowledge search, one line of 1 MiB", "linear window stepping",
     [] { return search_sides(Corpus::OneLine, kOneLineBytes[2], kSearchQuery); }, 1.2},
    {"knowledge search, one line of 2 MiB", "linear window stepping",
     [] { return search_sides(Corpus::OneLine, kOneLineBytes[3], kSearchQuery); }, 1.2},
    {"knowledge search, 8 MB minified JSON", "linear window stepping",
     [] { return search_sides(Corpus::MinifiedJson, kJsonBytes, kSearchQuery); }, 1.2},
};

}  // namespace

int main(int argc, char** argv) { return velmora::bench::run_with_ratios(argc, argv, kComparisons); }
