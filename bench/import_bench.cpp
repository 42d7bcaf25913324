// The import of assets (upsert_assets, 100 items a call, as the front end
// sends them) alternated with its floor: raw SQLite inserting the same rows,
// tag links, full-text index entries and import log row in one transaction
// with statements prepared once a call. Each side writes to its own library
// in a temporary folder, every call with new ids, so both grow alike. The
// floor's rows are those the program wrote for the same items in a scratch
// library, read back once.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "library/library_database.hpp"
#include "library/sqlite_asset_repository.hpp"
#include "sqlite/transaction.hpp"
#include "support/ratio_report.hpp"
#include "support/generated_asset.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace velmora;

constexpr int kBatch = 100;
constexpr int kRing = 8;

template <class T>
T must(core::Result<T> result) {
  if (!result) throw std::runtime_error(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// A library in its own temporary folder, removed at exit.
struct TempLibrary {
  bench::TempFolder folder{"import-bench"};
  library::LibraryEnv env;
  TempLibrary() { env.app_data_dir = folder.path(); }
};

sqlite::Value column_value(const sqlite::Row& row, int column) {
  switch (row.column_type(column)) {
    case sqlite::ColumnType::Null: return nullptr;
    case sqlite::ColumnType::Integer: return row.raw_integer(column);
    case sqlite::ColumnType::Real: return row.raw_real(column);
    default: return std::string(row.raw_text(column));
  }
}

// One asset as the floor inserts it: its row, tag links and index entry.
struct FloorAsset {
  std::vector<sqlite::Value> row;  // the columns of `assets`, id first
  std::vector<std::pair<std::string, std::string>> tags;  // (tag id, name)
  std::vector<sqlite::Value> fts;  // file_name .. source_url
};

struct Sides {
  TempLibrary program_library, floor_library, scratch;
  std::unique_ptr<library::SqliteAssetRepository> repository;
  sqlite::Connection floor_db;
  std::vector<std::vector<core::Json>> ring;  // batches of items for the program
  std::vector<std::vector<FloorAsset>> floor_ring;
  std::string asset_columns;  // "id, library_id, ..."
  int asset_column_count = 0;
  long next_program = 0, next_floor = 0;
};

std::shared_ptr<Sides> make_sides() {
  auto sides = std::make_shared<Sides>();
  std::mt19937 random(42);
  for (int b = 0; b < kRing; ++b) {
    std::vector<core::Json> batch;
    for (int i = 0; i < kBatch; ++i) batch.push_back(bench::make_generated_asset(b * kBatch + i, random));
    sides->ring.push_back(std::move(batch));
  }
  // The rows the program writes for the ring, read back for the floor.
  library::SqliteAssetRepository scratch(sides->scratch.env, must(library::open_library_db(sides->scratch.env)));
  for (const auto& batch : sides->ring) must(scratch.upsert_assets(batch));
  const sqlite::Connection& db = scratch.connection();
  auto columns = must(db.prepare("SELECT * FROM assets WHERE id = ?1"));
  auto tags = must(db.prepare(
      "SELECT tags.id, tags.name FROM asset_tags JOIN tags ON tags.id = asset_tags.tag_id WHERE asset_id = ?1"));
  auto fts = must(db.prepare(
      "SELECT file_name, note, tags, ai_tags, content, source_url FROM asset_fts WHERE asset_id = ?1"));
  for (const auto& batch : sides->ring) {
    std::vector<FloorAsset> assets;
    for (const core::Json& item : batch) {
      const std::string id = item["id"].get<std::string>();
      FloorAsset asset;
      must(columns.reset());
      must(columns.bind_all(id));
      must(columns.for_each_row([&](const sqlite::Row& row) {
        if (sides->asset_columns.empty()) {
          for (int c = 0; c < row.column_count(); ++c)
            sides->asset_columns += (c ? ", " : "") + std::string(row.column_name(c));
          sides->asset_column_count = row.column_count();
          if (row.column_name(0) != "id") throw std::runtime_error("assets does not start with id");
        }
        for (int c = 0; c < row.column_count(); ++c) asset.row.push_back(column_value(row, c));
      }));
      must(tags.reset());
      must(tags.bind_all(id));
      must(tags.for_each_row([&](const sqlite::Row& row) {
        asset.tags.emplace_back(std::string(row.raw_text(0)), std::string(row.raw_text(1)));
      }));
      must(fts.reset());
      must(fts.bind_all(id));
      must(fts.for_each_row([&](const sqlite::Row& row) {
        for (int c = 0; c < 6; ++c) asset.fts.push_back(column_value(row, c));
      }));
      assets.push_back(std::move(asset));
    }
    sides->floor_ring.push_back(std::move(assets));
  }
  sides->repository = std::make_unique<library::SqliteAssetRepository>(
      sides->program_library.env, must(library::open_library_db(sides->program_library.env)));
  sides->floor_db = must(library::open_library_db(sides->floor_library.env));
  return sides;
}

bench::Sides import_sides() {
  auto sides = make_sides();
  std::string placeholders;
  for (int c = 0; c < sides->asset_column_count; ++c) placeholders += c ? ", ?" : "?";
  const std::string insert_asset = "INSERT INTO assets (" + sides->asset_columns + ") VALUES (" + placeholders + ")";
  return {[sides] {
            // New ids for this call: the program's own work starts at the items.
            auto& batch = sides->ring[static_cast<std::size_t>(sides->next_program % kRing)];
            for (core::Json& item : batch) item["id"] = "p" + std::to_string(sides->next_program++);
            benchmark::DoNotOptimize(must(sides->repository->upsert_assets(batch)));
          },
          [sides, insert_asset] {
            const sqlite::Connection& db = sides->floor_db;
            auto& batch = sides->floor_ring[static_cast<std::size_t>(sides->next_floor % kRing)];
            auto tx = must(sqlite::Transaction::begin(db, sqlite::TransactionKind::Immediate));
            const std::string log_id = "floor-" + std::to_string(sides->next_floor);
            must(db.run("INSERT INTO import_logs (id, library_id, status, total_count, success_count, skipped_count, "
                        "failed_count, started_at, finished_at) VALUES (?1, 'default', 'running', ?2, 0, 0, 0, 1, NULL)",
                        log_id, std::int64_t{kBatch}));
            auto asset = must(db.prepare(insert_asset));
            auto tag = must(db.prepare(
                "INSERT OR IGNORE INTO tags (id, library_id, name, color, created_at, updated_at) "
                "VALUES (?1, 'default', ?2, '', 1, 1)"));
            auto link = must(db.prepare("INSERT OR IGNORE INTO asset_tags (asset_id, tag_id) VALUES (?1, ?2)"));
            auto fts = must(db.prepare(
                "INSERT INTO asset_fts (rowid, asset_id, file_name, note, tags, ai_tags, content, source_url) "
                "VALUES (last_insert_rowid(), ?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
            for (FloorAsset& row : batch) {
              const std::string id = "f" + std::to_string(sides->next_floor++);
              row.row[0] = id;
              must(asset.bind_values(row.row));
              must(asset.execute());
              must(asset.reset());
              must(fts.bind(1, id));
              must(fts.bind_values(row.fts, 2));
              must(fts.execute());
              must(fts.reset());
              for (const auto& [tag_id, name] : row.tags) {
                must(tag.bind_all(tag_id, name));
                must(tag.execute());
                must(tag.reset());
                must(link.bind_all(id, tag_id));
                must(link.execute());
                must(link.reset());
              }
            }
            must(db.run("UPDATE import_logs SET status = 'success', success_count = ?2, failed_count = 0, "
                        "finished_at = 2 WHERE id = ?1",
                        log_id, std::int64_t{kBatch}));
            must(tx.commit());
          }};
}

const bench::Comparison kComparisons[] = {
    {"upsert_assets, 100 items a call", "raw inserts, prepared once", import_sides, 1.5},
};

}  // namespace

int main(int argc, char** argv) { return velmora::bench::run_with_ratios(argc, argv, kComparisons); }
