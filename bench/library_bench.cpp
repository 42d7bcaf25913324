// The asset library's list, keyword search and folder and tag counts on a
// generated library of 100,000 assets. Each operation is compared, in
// alternated rounds, with the same SQL statement run raw, stepping the rows
// and reading the same columns: warm, on open connections, and as a command
// pays it, each call opening the library (the floor opening a bare
// connection). The counts' floor is the same SQL on a bare sqlite3
// connection, with no code of the program. The run ends with each
// median ratio (targets: 1.2x); opening the database for a command, once the
// process has checked the file, should cost under 1 ms.
//
// The library is generated once into $TMPDIR (or /tmp) and reused while its
// generation parameters stay the same; set VELMORA_BENCH_LIBRARY_DIR to keep
// it elsewhere.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>

#include "core/json/json.hpp"
#include "support/ratio_report.hpp"
#include "support/generated_asset.hpp"
#include "support/vocabulary.hpp"
#include "core/json/parse.hpp"
#include "library/asset_filter.hpp"
#include "library/asset_rows.hpp"
#include "library/library_database.hpp"
#include "library/sqlite_asset_repository.hpp"
#include "sqlite/transaction.hpp"
#include "support/program_tree.hpp"

namespace {

using namespace velmora;
using library::AssetListOptions;

constexpr int kAssets = 100'000;
constexpr int kFolders = bench::kGeneratedFolders;
constexpr std::string_view kGeneration = "v2-100000";

using bench::vocabulary;

library::LibraryEnv bench_env() {
  library::LibraryEnv env{{}, bench::program_tree().kept(), {}, {}};
  const char* configured = std::getenv("VELMORA_BENCH_LIBRARY_DIR");
  env.app_data_dir = configured ? std::filesystem::path(configured)
                                : std::filesystem::temp_directory_path() / "velmora-bench-library";
  return env;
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
        if (auto written = library::write_item_as_asset_row(*db, bench::make_generated_asset(i, random), 1'700'000'000'000); !written) {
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

// Fails the run: a comparison whose side failed measures nothing.
template <class T>
T must(core::Result<T> result) {
  if (!result) throw std::runtime_error(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

AssetListOptions keyword(const char* text) {
  AssetListOptions options;
  options.keyword = text;
  return options;
}

constexpr std::string_view kFolderCountSql =
    "SELECT NULLIF(folder_id, ''), COUNT(*) FROM assets WHERE library_id = ?1 AND deleted_at IS NULL "
    "AND COALESCE(davore_visible, 1) = 1 GROUP BY NULLIF(folder_id, '')";
constexpr std::string_view kTagCountSql =
    "SELECT asset_tags.tag_id, COUNT(DISTINCT asset_tags.asset_id) FROM asset_tags "
    "INNER JOIN assets ON assets.id = asset_tags.asset_id WHERE assets.library_id = ?1 "
    "AND assets.deleted_at IS NULL AND COALESCE(assets.davore_visible, 1) = 1 GROUP BY asset_tags.tag_id";

// The counts' floor: the statement on a bare sqlite3 handle, no code of the
// program between (a fresh statement each call, as a command's would be).
std::int64_t bare_counts(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  sqlite3_bind_text(stmt, 1, "default", -1, SQLITE_STATIC);
  std::int64_t total = 0;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(stmt)) == SQLITE_ROW)
    total += sqlite3_column_int64(stmt, 1) + sqlite3_column_bytes(stmt, 0);
  sqlite3_finalize(stmt);
  if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
  return total;
}

// A bare connection to the library file, closed with its holder.
struct BareConnection {
  sqlite3* db = nullptr;
  explicit BareConnection(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + path.string());
  }
  BareConnection(const BareConnection&) = delete;
  ~BareConnection() { sqlite3_close(db); }
};

// One operation of the repository and its floor, each given the connection
// (or repository) it runs on: the list's raw SQL on the same connection, the
// counts' SQL on a bare sqlite3 connection of its own.
struct Operation {
  std::function<void(library::SqliteAssetRepository&)> program;
  std::function<void(const sqlite::Connection&)> floor;
  std::string_view bare_sql;  // set for the counts
};

Operation list_operation(const AssetListOptions& options, bool parse_floor = false) {
  return {[options](library::SqliteAssetRepository& repository) {
            benchmark::DoNotOptimize(must(repository.list_assets(options)));
          },
          [options, parse_floor](const sqlite::Connection& db) {
            benchmark::DoNotOptimize(raw_list(db, options, parse_floor));
          },
          {}};
}

Operation folder_counts() {
  return {[](library::SqliteAssetRepository& repository) {
            benchmark::DoNotOptimize(repository.get_folder_asset_counts(std::nullopt));
          },
          {},
          kFolderCountSql};
}

Operation tag_counts() {
  return {[](library::SqliteAssetRepository& repository) {
            benchmark::DoNotOptimize(repository.get_tag_asset_counts(std::nullopt));
          },
          {},
          kTagCountSql};
}

// Warm: both sides on an open connection, the program on the shared
// library's, a count's floor on a bare one opened once.
bench::Sides warm(const Operation& operation) {
  Library& library = shared_library();
  if (!operation.bare_sql.empty()) {
    auto bare = std::make_shared<BareConnection>(library::library_db_path(library.env));
    return {[&library, operation] { operation.program(*library.repository); },
            [bare, operation] { benchmark::DoNotOptimize(bare_counts(bare->db, operation.bare_sql)); }};
  }
  return {[&library, operation] { operation.program(*library.repository); },
          [&library, operation] { operation.floor(library.repository->connection()); }};
}

// As a command runs it: each call opens the library (open_library_db with its
// checks) for the repository; the floor opens a bare connection to the file.
bench::Sides with_open(const Operation& operation) {
  shared_library();
  const library::LibraryEnv env = bench_env();
  const auto program = [env, operation] {
    library::SqliteAssetRepository repository(env, must(library::open_library_db(env)));
    operation.program(repository);
  };
  if (!operation.bare_sql.empty())
    return {program, [env, operation] {
              BareConnection bare(library::library_db_path(env));
              benchmark::DoNotOptimize(bare_counts(bare.db, operation.bare_sql));
            }};
  return {program,
          [env, operation] { operation.floor(must(sqlite::Connection::open(library::library_db_path(env)))); }};
}

// What every command pays before its query: the open with its schema checks.
void BM_OpenLibraryDb(benchmark::State& state) {
  Library& library = shared_library();
  for (auto _ : state) {
    auto db = library::open_library_db(library.env);
    benchmark::DoNotOptimize(db);
  }
}

BENCHMARK(BM_OpenLibraryDb)->Unit(benchmark::kMicrosecond);

// A word of the vocabulary (in about 0.3% of the assets) and two letters
// (shorter than a trigram, so the index's text is scanned). The raw query
// plus the JSON parse of each item is the floor for any path that answers
// with the items as JSON values.
const bench::Comparison kComparisons[] = {
    {"list default (warm)", "same SELECT", [] { return warm(list_operation({})); }, 1.2},
    {"list default (warm, parsed)", "same SELECT + JSON parse", [] { return warm(list_operation({}, true)); }, 1.2},
    {"keyword trigram (warm)", "same SELECT", [] { return warm(list_operation(keyword("velquiban"))); }, 1.2},
    {"keyword short (warm)", "same SELECT", [] { return warm(list_operation(keyword("zq"))); }, 1.2},
    {"folder counts (warm)", "same SQL, bare sqlite3", [] { return warm(folder_counts()); }, 1.2},
    {"tag counts (warm)", "same SQL, bare sqlite3", [] { return warm(tag_counts()); }, 1.2},
    {"list default (open per call)", "bare open + SELECT", [] { return with_open(list_operation({})); }, 1.2},
    {"keyword trigram (open per call)", "bare open + SELECT",
     [] { return with_open(list_operation(keyword("velquiban"))); }, 1.2},
    {"keyword short (open per call)", "bare open + SELECT", [] { return with_open(list_operation(keyword("zq"))); },
     1.2},
    {"folder counts (open per call)", "bare sqlite3 open + SQL", [] { return with_open(folder_counts()); }, 1.2},
    {"tag counts (open per call)", "bare sqlite3 open + SQL", [] { return with_open(tag_counts()); }, 1.2},
};

constexpr bench::TimeTarget kTimeTargets[] = {
    {"BM_OpenLibraryDb", 1.0},
};

}  // namespace

int main(int argc, char** argv) { return velmora::bench::run_with_ratios(argc, argv, kComparisons, kTimeTargets); }
