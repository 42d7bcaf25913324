// The two searches of the knowledge subsystem on generated data, each beside
// a baseline doing the least the same answer needs:
//   - recall over 100,000 design memories (recall_memories, which opens its
//     connection, reads the switches and ranks) against the same candidate
//     SELECT run raw on an open connection;
//   - knowledge search over 50 MB of text in seven knowledge files
//     (search_knowledge_files: reads, validates, folds, windows and scores)
//     against a plain scan of the same text files for the query's words.
// After the runs the ratio native / baseline is printed for each.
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
#include "support/vocabulary.hpp"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

constexpr int kMemories = 100'000;
constexpr int kKnowledgeFiles = 7;
constexpr std::size_t kBytesPerFile = 50'000'000 / kKnowledgeFiles;
constexpr std::string_view kGeneration = "v1-100000-50MB";

using bench::vocabulary;

fs::path bench_dir() {
  const char* configured = std::getenv("VELMORA_BENCH_KNOWLEDGE_DIR");
  return configured ? fs::path(configured) : fs::temp_directory_path() / "velmora-bench-knowledge";
}

library::LibraryEnv bench_env() {
  library::LibraryEnv env;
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

void generate_knowledge(std::mt19937& random) {
  const fs::path sources = bench_dir() / "sources";
  fs::create_directories(sources);
  std::ofstream ids(bench_dir() / "knowledge-ids.txt");
  for (int f = 0; f < kKnowledgeFiles; ++f) {
    const fs::path path = sources / ("notes-" + std::to_string(f) + ".md");
    {
      std::ofstream out(path, std::ios::binary);
      std::size_t written = 0;
      while (written < kBytesPerFile) {
        std::string line = sentence(random, 4 + static_cast<int>(random() % 20));
        if (random() % 50 == 0) line += " Revit族库";
        if (random() % 200 == 0) line += " 建筑设计规范";
        line += '\n';
        out << line;
        written += line.size();
      }
    }
    const std::lock_guard hold(knowledge::knowledge_base_lock());
    auto opened = chat::read_attachment_file_meta(path);
    if (!opened) fail(opened.error());
    auto file = knowledge::import_knowledge_file(bench_dir() / knowledge::kKnowledgeBaseFolder, path, std::move(*opened));
    if (!file) fail(file.error());
    ids << file->id << "\n";
  }
}

// The generated data, made once per generation.
void ensure_data() {
  static std::once_flag once;
  std::call_once(once, [] {
    const fs::path marker = bench_dir() / "generation.txt";
    std::ifstream in(marker);
    std::string text;
    std::getline(in, text);
    if (text == kGeneration) return;
    fs::remove_all(bench_dir());
    fs::create_directories(bench_dir());
    std::mt19937 random(42);
    generate_memories(random);
    generate_knowledge(random);
    std::ofstream(marker) << kGeneration;
  });
}

std::vector<std::string> knowledge_ids() {
  std::vector<std::string> ids;
  std::ifstream in(bench_dir() / "knowledge-ids.txt");
  for (std::string id; std::getline(in, id);) ids.push_back(id);
  return ids;
}

// Three words of the vocabulary: each names a few hundred memories.
const std::string kRecallQuery = vocabulary()[300] + " " + vocabulary()[1200] + " " + vocabulary()[2900];
const std::string kSearchQuery = "Revit 族库 " + vocabulary()[777];

void BM_RecallNative(benchmark::State& state) {
  ensure_data();
  knowledge::MemoryQuery query{kRecallQuery, true, std::string("p3"), std::nullopt, 8};
  for (auto _ : state) {
    auto result = knowledge::recall_memories(bench_env(), query);
    if (!result) fail(result.error());
    benchmark::DoNotOptimize(result->records.size());
  }
}

void BM_RecallRawSql(benchmark::State& state) {
  ensure_data();
  auto db = library::open_library_db(bench_env());
  if (!db) fail(db.error());
  const auto terms = knowledge::recall_terms_of(kRecallQuery);
  std::string sql = "SELECT " + std::string(knowledge::kMemoryRecordColumns) +
                    " FROM design_memory_records WHERE ((kind='davore-image' AND ?1) OR (kind='chat-design' AND ?2)) "
                    "AND (scope='long-term' OR (scope='project' AND project_id=?3) OR (?5 AND kind='chat-design' AND "
                    "evidence='conversation-summary')) AND (?4 IS NULL OR source_id<>?4) AND (";
  for (std::size_t i = 0; i < terms.size(); ++i)
    sql += (i ? " OR " : "") + std::string("lower(title || ' ' || content || ' ' || tags_json) LIKE ?") +
           std::to_string(6 + i) + " ESCAPE '\\'";
  sql += ") ORDER BY updated_at DESC, id LIMIT 160";
  for (auto _ : state) {
    auto stmt = db->prepare(sql);
    if (!stmt) fail(stmt.error());
    std::vector<sqlite::Value> values{std::int64_t{1}, std::int64_t{1}, std::string("p3"), nullptr, std::int64_t{1}};
    for (const auto& term : terms) values.emplace_back("%" + term + "%");
    if (auto bound = stmt->bind_values(values); !bound) fail(bound.error());
    std::size_t bytes = 0;
    auto read = stmt->for_each_row([&](const sqlite::Row& row) {
      for (int c = 0; c < 14; ++c) bytes += row.raw_text(c).size();
    });
    if (!read) fail(read.error());
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_SearchNative(benchmark::State& state) {
  ensure_data();
  const auto ids = knowledge_ids();
  const fs::path base = bench_dir() / knowledge::kKnowledgeBaseFolder;
  for (auto _ : state) {
    auto result = knowledge::search_knowledge_files(base, ids, kSearchQuery, std::nullopt);
    if (!result || result->matches.empty()) fail(result ? "no matches" : result.error());
    benchmark::DoNotOptimize(result->matches.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kKnowledgeFiles *
                          static_cast<std::int64_t>(kBytesPerFile));
}

void BM_SearchPlainLineScan(benchmark::State& state) {
  ensure_data();
  const auto ids = knowledge_ids();
  const fs::path base = bench_dir() / knowledge::kKnowledgeBaseFolder;
  const std::vector<std::string> words = {"Revit", "族库", vocabulary()[777]};
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const auto& id : ids) {
      std::ifstream in(base / id / "text.utf8", std::ios::binary);
      for (std::string line; std::getline(in, line);)
        for (const auto& word : words)
          if (line.find(word) != std::string::npos) ++hits;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kKnowledgeFiles *
                          static_cast<std::int64_t>(kBytesPerFile));
}

BENCHMARK(BM_RecallNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecallRawSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPlainLineScan)->Unit(benchmark::kMillisecond);

// Prints the runs as usual, then each native time over its baseline's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    print("recall over 100,000 memories", "BM_RecallNative", "BM_RecallRawSql");
    print("knowledge search over 50 MB", "BM_SearchNative", "BM_SearchPlainLineScan");
  }

 private:
  void print(std::string_view what, const std::string& native, const std::string& baseline) {
    if (!times_.contains(native) || !times_.contains(baseline) || times_[baseline] <= 0) return;
    std::cout << what << ": " << native << " / " << baseline << " = " << times_[native] / times_[baseline] << "x\n";
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
