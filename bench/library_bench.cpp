// The asset library's list, keyword search and folder and tag counts on a
// generated library of 100,000 assets. Each operation runs twice on one
// connection: through SqliteAssetRepository (what the command runs once its
// database is open) and as the same SQL statement run raw, stepping the rows
// and reading the same columns. The run ends with each repository/raw ratio
// (targets: 1.2x); opening the database for a command, once the process has
// checked the file, should cost under 1 ms.
//
// The library is generated once into $TMPDIR (or /tmp) and reused while its
// generation parameters stay the same; set VELMORA_BENCH_LIBRARY_DIR to keep
// it elsewhere.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/json/json.hpp"
#include "support/ratio_report.hpp"
#include "support/vocabulary.hpp"
#include "core/json/parse.hpp"
#include "library/asset_filter.hpp"
#include "library/asset_rows.hpp"
#include "library/library_database.hpp"
#include "library/sqlite_asset_repository.hpp"
#include "sqlite/transaction.hpp"

namespace {

using namespace velmora;
using library::AssetListOptions;

constexpr int kAssets = 100'000;
constexpr int kFolders = 60;
constexpr std::string_view kGeneration = "v2-100000";

using bench::vocabulary;

library::LibraryEnv bench_env() {
  library::LibraryEnv env;
  const char* configured = std::getenv("VELMORA_BENCH_LIBRARY_DIR");
  env.app_data_dir = configured ? std::filesystem::path(configured)
                                : std::filesystem::temp_directory_path() / "velmora-bench-library";
  return env;
}

core::Json make_item(int i, std::mt19937& random) {
  const auto word = [&] { return vocabulary()[random() % vocabulary().size()]; };
  core::Json item = core::Json::object();
  const std::string name = word() + "-" + word() + "-" + std::to_string(i) + ".png";
  item["id"] = "asset-" + std::to_string(i);
  item["name"] = name;
  item["type"] = i % 10 == 0 ? "video" : "image";
  item["path"] = "/library/images/" + name;
  item["fileSize"] = 100'000 + static_cast<std::int64_t>(random() % 5'000'000);
  item["width"] = 1920;
  item["height"] = 1080;
  item["createdAt"] = 1'600'000'000'000 + static_cast<std::int64_t>(i) * 60'000;
  if (i % 7 != 0) item["folderId"] = "folder-" + std::to_string(i % kFolders);
  item["remark"] = "a " + word() + " next to a " + word();
  item["remarks"] = core::Json::array({"#" + word(), "#" + word()});
  item["sourceUrl"] = "https://example.org/pins/" + std::to_string(i);
  item["isQuickAccess"] = i % 50 == 0;
  item["inspirationProfile"] = {{"aiTags", core::Json::array({{{"name", word()}}, {{"name", word()}}})},
                                {"analysisVersion", 2},
                                {"summary", "a " + word() + " " + word() + " scene"},
                                {"mood", word()}};
  return item;
}

// Opens the generated library, generating it first when it is missing.
sqlite::Connection open_generated_library() {
  const library::LibraryEnv env = bench_env();
  const auto marker = env.app_data_dir / "generated.txt";
  std::error_code error;
  bool ready = std::filesystem::exists(marker, error);
  if (ready) {
    std::ifstream in(marker);
    std::string text;
    std::getline(in, text);
    ready = text == kGeneration;
  }
  if (!ready) {
    std::filesystem::remove_all(env.app_data_dir, error);
    std::filesystem::create_directories(env.app_data_dir, error);
  }
  auto db = library::open_library_db(env);
  if (!db) throw std::runtime_error(db.error());
  if (!ready) {
    std::mt19937 random(42);
    for (int start = 0; start < kAssets; start += 1000) {
      auto tx = sqlite::Transaction::begin(*db);
      for (int i = start; i < start + 1000; ++i) {
        if (auto written = library::write_item_as_asset_row(*db, make_item(i, random), 1'700'000'000'000); !written) {
          throw std::runtime_error(written.error());
        }
      }
      if (auto done = tx->commit(); !done) throw std::runtime_error(done.error());
    }
    (void)db->execute_script("ANALYZE");
    std::ofstream(marker) << kGeneration;
  }
  return std::move(*db);
}

struct Library {
  library::LibraryEnv env = bench_env();
  std::unique_ptr<library::SqliteAssetRepository> repository;
  Library() { repository = std::make_unique<library::SqliteAssetRepository>(env, open_generated_library()); }
};

Library& shared_library() {
  static Library library;
  return library;
}

// The raw form of list_assets: the statement it builds, stepped, each row's
// item text read (and, with `parse`, turned into JSON as any caller that
// answers with the items must).
std::size_t raw_list(const sqlite::Connection& db, const AssetListOptions& options, bool parse) {
  library::AssetFilter filter = library::build_asset_filter(options);
  const std::string sql = "SELECT metadata_json, id FROM assets " + filter.clause + " ORDER BY " +
                          std::string(library::asset_sort_expression(options.sort)) + " LIMIT ? OFFSET ?";
  filter.values.emplace_back(library::asset_page_limit(options.limit));
  filter.values.emplace_back(library::asset_page_offset(options.offset));
  auto stmt = db.prepare(sql);
  (void)stmt->bind_values(filter.values);
  std::size_t bytes = 0;
  (void)stmt->for_each_row([&](const sqlite::Row& row) {
    if (parse) {
      auto item = core::parse_json(row.raw_text(0));
      benchmark::DoNotOptimize(item);
    }
    bytes += row.raw_text(0).size();
  });
  return bytes;
}

enum class Path { Repository, RawSql, RawSqlParsed };

void run_list(benchmark::State& state, const AssetListOptions& options, Path path) {
  Library& library = shared_library();
  std::size_t rows = 0;
  for (auto _ : state) {
    if (path != Path::Repository) {
      benchmark::DoNotOptimize(raw_list(library.repository->connection(), options, path == Path::RawSqlParsed));
    } else {
      auto items = library.repository->list_assets(options);
      if (!items) {
        state.SkipWithError(items.error().c_str());
        return;
      }
      rows = items->size();
      benchmark::DoNotOptimize(items);
    }
  }
  if (path == Path::Repository) state.counters["rows"] = static_cast<double>(rows);
}

AssetListOptions keyword(const char* text) {
  AssetListOptions options;
  options.keyword = text;
  return options;
}

void BM_ListDefault(benchmark::State& state) { run_list(state, {}, Path::Repository); }
void BM_ListDefault_RawSql(benchmark::State& state) { run_list(state, {}, Path::RawSql); }
// The raw query plus the JSON parse of each item: the floor for any path that
// answers with the items as JSON values.
void BM_ListDefault_RawSqlParsed(benchmark::State& state) { run_list(state, {}, Path::RawSqlParsed); }
// A word of the vocabulary (in about 0.3% of the assets) and two letters
// (shorter than a trigram, so the index's text is scanned).
void BM_KeywordTrigram(benchmark::State& state) { run_list(state, keyword("velquiban"), Path::Repository); }
void BM_KeywordTrigram_RawSql(benchmark::State& state) { run_list(state, keyword("velquiban"), Path::RawSql); }
void BM_KeywordShortLike(benchmark::State& state) { run_list(state, keyword("zq"), Path::Repository); }
void BM_KeywordShortLike_RawSql(benchmark::State& state) { run_list(state, keyword("zq"), Path::RawSql); }

// A count operation of the repository, and its SQL run raw: each row's
// key and count read.
template <class Operation>
void run_counts(benchmark::State& state, Operation operation) {
  Library& library = shared_library();
  for (auto _ : state) {
    auto counts = ((*library.repository).*operation)(std::nullopt);
    benchmark::DoNotOptimize(counts);
  }
}

void run_raw_counts(benchmark::State& state, std::string_view sql) {
  Library& library = shared_library();
  for (auto _ : state) {
    auto stmt = library.repository->connection().prepare(sql);
    (void)stmt->bind_all("default");
    std::int64_t total = 0;
    (void)stmt->for_each_row([&](const sqlite::Row& row) {
      total += row.raw_integer(1) + static_cast<std::int64_t>(row.raw_text(0).size());
    });
    benchmark::DoNotOptimize(total);
  }
}

constexpr std::string_view kFolderCountSql =
    "SELECT NULLIF(folder_id, ''), COUNT(*) FROM assets WHERE library_id = ?1 AND deleted_at IS NULL "
    "AND COALESCE(davore_visible, 1) = 1 GROUP BY NULLIF(folder_id, '')";
constexpr std::string_view kTagCountSql =
    "SELECT asset_tags.tag_id, COUNT(DISTINCT asset_tags.asset_id) FROM asset_tags "
    "INNER JOIN assets ON assets.id = asset_tags.asset_id WHERE assets.library_id = ?1 "
    "AND assets.deleted_at IS NULL AND COALESCE(assets.davore_visible, 1) = 1 GROUP BY asset_tags.tag_id";

void BM_FolderCounts(benchmark::State& state) {
  run_counts(state, &library::SqliteAssetRepository::get_folder_asset_counts);
}
void BM_FolderCounts_RawSql(benchmark::State& state) { run_raw_counts(state, kFolderCountSql); }
void BM_TagCounts(benchmark::State& state) { run_counts(state, &library::SqliteAssetRepository::get_tag_asset_counts); }
void BM_TagCounts_RawSql(benchmark::State& state) { run_raw_counts(state, kTagCountSql); }

// What every command pays before its query: the open with its schema checks.
void BM_OpenLibraryDb(benchmark::State& state) {
  Library& library = shared_library();
  for (auto _ : state) {
    auto db = library::open_library_db(library.env);
    benchmark::DoNotOptimize(db);
  }
}

BENCHMARK(BM_ListDefault)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListDefault_RawSql)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListDefault_RawSqlParsed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeywordTrigram)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeywordTrigram_RawSql)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeywordShortLike)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeywordShortLike_RawSql)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FolderCounts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FolderCounts_RawSql)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TagCounts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TagCounts_RawSql)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenLibraryDb)->Unit(benchmark::kMicrosecond);

constexpr bench::RatioTarget kTargets[] = {
    {"BM_ListDefault", "BM_ListDefault_RawSql", 1.2},
    {"BM_KeywordTrigram", "BM_KeywordTrigram_RawSql", 1.2},
    {"BM_KeywordShortLike", "BM_KeywordShortLike_RawSql", 1.2},
    {"BM_FolderCounts", "BM_FolderCounts_RawSql", 1.2},
    {"BM_TagCounts", "BM_TagCounts_RawSql", 1.2},
};

constexpr bench::TimeTarget kTimeTargets[] = {
    {"BM_OpenLibraryDb", 1.0},
};

}  // namespace

int main(int argc, char** argv) { return velmora::bench::run_with_ratios(argc, argv, kTargets, kTimeTargets); }
