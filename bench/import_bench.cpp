// The import of assets (upsert_assets, 100 items a call, as the front end
// sends them) alternated with its floor: raw SQLite (the C interface on a
// bare connection, no code of the program) inserting the same rows, tag
// links, full-text index entries and import log row in one transaction with
// statements prepared once a call, under the program's durability settings (WAL,
// synchronous NORMAL, foreign keys on). Each side writes to its own library
// in a temporary folder, every call with new ids, so both grow alike. The
// floor's rows are those the program wrote for the same items in a scratch
// library, read back once; the floor's library file is made by the program
// before timing starts (its schema), then only opened bare.
//
// Two comparisons: the repository's operation on a connection kept open, and
// the call as the command runs it, which is what a user's import pays: the
// call's JSON arguments decoded, the library opened (open_asset_repository,
// with its checks) and closed again every call; its floor opens and closes a
// bare connection every call. Each from empty libraries, and again into
// libraries of 10,000 assets.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/decode.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "library/library_database.hpp"
#include "library/sqlite_asset_repository.hpp"
#include "library/storage_mode.hpp"
#include "support/ratio_report.hpp"
#include "support/generated_asset.hpp"
#include "support/temp_folder.hpp"
#include "support/program_tree.hpp"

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
  library::LibraryEnv env{{}, bench::program_tree().kept(), {}, {}};
  TempLibrary() { env.app_data_dir = folder.path(); }
};

// A value as the floor binds it.
using FloorValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

FloorValue column_value(const sqlite::Row& row, int column) {
  switch (row.column_type(column)) {
    case sqlite::ColumnType::Null: return nullptr;
    case sqlite::ColumnType::Integer: return row.raw_integer(column);
    case sqlite::ColumnType::Real: return row.raw_real(column);
    default: return std::string(row.raw_text(column));
  }
}

// One asset as the floor inserts it: its row, tag links and index entry.
struct FloorAsset {
  std::vector<FloorValue> row;  // the columns of `assets`, id first
  std::vector<std::pair<std::string, std::string>> tags;  // (tag id, name)
  std::vector<FloorValue> fts;  // file_name .. source_url
};

struct Sides {
  TempLibrary program_library, floor_library, scratch;
  std::unique_ptr<library::SqliteAssetRepository> repository;
  sqlite3* floor_db = nullptr;
  sqlite3_stmt *log_insert = nullptr, *log_update = nullptr, *asset = nullptr, *tag = nullptr, *link = nullptr,
               *fts = nullptr;
  ~Sides() {
    for (sqlite3_stmt* stmt : {log_insert, log_update, asset, tag, link, fts}) sqlite3_finalize(stmt);
    sqlite3_close(floor_db);
  }
  std::vector<std::vector<core::Json>> ring;  // batches of items for the program
  std::vector<std::vector<FloorAsset>> floor_ring;
  std::string asset_columns;  // "id, library_id, ..."
  std::string asset_insert_sql;
  int asset_column_count = 0;
  // The program's batches as the command's arguments, {"assets": [...]},
  // and where each item's id digits sit in them.
  std::vector<std::string> texts;
  std::vector<std::vector<std::size_t>> id_offsets;
  long next_program = 0, next_floor = 0;
};

void floor_exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("floor: ") + sqlite3_errmsg(db));
}

sqlite3_stmt* floor_prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("floor: ") + sqlite3_errmsg(db));
  return stmt;
}

void floor_bind(sqlite3_stmt* stmt, int index, const FloorValue& value) {
  if (const auto* text = std::get_if<std::string>(&value))
    sqlite3_bind_text(stmt, index, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
  else if (const auto* integer = std::get_if<std::int64_t>(&value))
    sqlite3_bind_int64(stmt, index, *integer);
  else if (const auto* real = std::get_if<double>(&value))
    sqlite3_bind_double(stmt, index, *real);
  else
    sqlite3_bind_null(stmt, index);
}

// Text that outlives the statement's next step.
void floor_bind(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void floor_run(sqlite3* db, sqlite3_stmt* stmt) {
  if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error(std::string("floor: ") + sqlite3_errmsg(db));
  sqlite3_reset(stmt);
}

// A bare connection with the program's durability settings, used by one
// thread (SQLite's own mutex off) with its temporary storage in memory.
sqlite3* open_floor(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("floor: cannot open its library");
  }
  floor_exec(db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                 "PRAGMA temp_store = MEMORY");
  return db;
}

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
  // The program makes the floor's library (its schema); the floor then opens it bare.
  (void)must(library::open_library_db(sides->floor_library.env));
  sides->floor_db = open_floor(library::library_db_path(sides->floor_library.env));
  std::string placeholders;
  for (int c = 0; c < sides->asset_column_count; ++c) placeholders += c ? ", ?" : "?";
  sides->asset_insert_sql = "INSERT INTO assets (" + sides->asset_columns + ") VALUES (" + placeholders + ")";
  return sides;
}

// The floor's statements, prepared at the start of each call (as the
// program prepares its own once a call) and finalized at its end.
void prepare_floor_statements(Sides& sides) {
  sqlite3* db = sides.floor_db;
  sides.asset = floor_prepare(db, sides.asset_insert_sql);
  sides.log_insert = floor_prepare(db,
      "INSERT INTO import_logs (id, library_id, status, total_count, success_count, skipped_count, failed_count, "
      "started_at, finished_at) VALUES (?1, 'default', 'running', " + std::to_string(kBatch) + ", 0, 0, 0, 1, NULL)");
  sides.log_update = floor_prepare(db,
      "UPDATE import_logs SET status = 'success', success_count = " + std::to_string(kBatch) +
      ", failed_count = 0, finished_at = 2 WHERE id = ?1");
  sides.tag = floor_prepare(db,
      "INSERT OR IGNORE INTO tags (id, library_id, name, color, created_at, updated_at) "
      "VALUES (?1, 'default', ?2, '', 1, 1)");
  sides.link = floor_prepare(db, "INSERT OR IGNORE INTO asset_tags (asset_id, tag_id) VALUES (?1, ?2)");
  sides.fts = floor_prepare(db,
      "INSERT INTO asset_fts (rowid, asset_id, file_name, note, tags, ai_tags, content, source_url) "
      "VALUES (?8, ?1, ?2, ?3, ?4, ?5, ?6, ?7)");
}

void finalize_floor_statements(Sides& sides) {
  for (sqlite3_stmt** stmt : {&sides.log_insert, &sides.log_update, &sides.asset, &sides.tag, &sides.link, &sides.fts}) {
    sqlite3_finalize(*stmt);
    *stmt = nullptr;
  }
}

// One call of the floor on its open connection: the next batch with new ids.
void floor_import(Sides& sides) {
  sqlite3* db = sides.floor_db;
  auto& batch = sides.floor_ring[static_cast<std::size_t>(sides.next_floor % kRing)];
  prepare_floor_statements(sides);
  floor_exec(db, "BEGIN IMMEDIATE");
  const std::string log_id = "floor-" + std::to_string(sides.next_floor);
  floor_bind(sides.log_insert, 1, log_id);
  floor_run(db, sides.log_insert);
  // The index rows go in after the assets, all together: the full-text
  // table's pending terms then meet no B-tree writes of other tables between.
  std::vector<sqlite3_int64> rowids;
  for (FloorAsset& row : batch) {
    row.row[0] = "f" + std::to_string(sides.next_floor++);
    const std::string& id = std::get<std::string>(row.row[0]);
    for (std::size_t c = 0; c < row.row.size(); ++c) floor_bind(sides.asset, static_cast<int>(c + 1), row.row[c]);
    floor_run(db, sides.asset);
    rowids.push_back(sqlite3_last_insert_rowid(db));
    for (const auto& [tag_id, name] : row.tags) {
      floor_bind(sides.tag, 1, tag_id);
      floor_bind(sides.tag, 2, name);
      floor_run(db, sides.tag);
      floor_bind(sides.link, 1, id);
      floor_bind(sides.link, 2, tag_id);
      floor_run(db, sides.link);
    }
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const FloorAsset& row = batch[i];
    floor_bind(sides.fts, 1, row.row[0]);
    for (std::size_t c = 0; c < row.fts.size(); ++c) floor_bind(sides.fts, static_cast<int>(c + 2), row.fts[c]);
    sqlite3_bind_int64(sides.fts, 8, rowids[i]);
    floor_run(db, sides.fts);
  }
  floor_bind(sides.log_update, 1, log_id);
  floor_run(db, sides.log_update);
  floor_exec(db, "COMMIT");
  finalize_floor_statements(sides);
}

// One call of the repository's operation on its open connection: the next
// batch with new ids, so the program's own work starts at the items.
void program_import(Sides& sides) {
  auto& batch = sides.ring[static_cast<std::size_t>(sides.next_program % kRing)];
  for (core::Json& item : batch) item["id"] = "p" + std::to_string(sides.next_program++);
  benchmark::DoNotOptimize(must(sides.repository->upsert_assets(batch)));
}

// Fills both libraries with `assets` assets before timing, each side by its
// own calls of 100 on its open connection.
void fill_libraries(Sides& sides, int assets) {
  for (int written = 0; written < assets; written += kBatch) {
    program_import(sides);
    floor_import(sides);
  }
}

// The repository's operation on a connection opened once, into libraries
// already holding `filled` assets.
bench::Sides repository_sides(int filled) {
  auto sides = make_sides();
  fill_libraries(*sides, filled);
  return {[sides] { program_import(*sides); }, [sides] { floor_import(*sides); }};
}

constexpr int kIdDigits = 12;

// The ring's batches as the command's argument texts, each item's id
// "c" + kIdDigits digits, so that a call's new ids are written in place.
void make_argument_texts(Sides& sides) {
  for (std::size_t b = 0; b < sides.ring.size(); ++b) {
    core::Json arguments = core::Json::object();
    arguments["assets"] = core::Json::array();
    std::vector<std::string> ids;
    for (core::Json item : sides.ring[b]) {
      std::string digits = std::to_string(b * kBatch + ids.size());
      ids.push_back("c" + std::string(kIdDigits - digits.size(), '0') + digits);
      item["id"] = ids.back();
      arguments["assets"].push_back(std::move(item));
    }
    std::string text = core::write_json(arguments);
    std::vector<std::size_t> offsets;
    for (const std::string& id : ids) {
      const std::size_t at = text.find("\"" + id + "\"");
      if (at == std::string::npos) throw std::runtime_error("an id is missing from the argument text");
      offsets.push_back(at + 2);  // past the quote and the "c"
    }
    sides.texts.push_back(std::move(text));
    sides.id_offsets.push_back(std::move(offsets));
  }
}

// As the command runs: the arguments decoded from the call's text, the
// library opened for the call and closed after it; the floor opens and
// closes a bare connection each call. The libraries hold `filled` assets
// first.
bench::Sides command_sides(int filled) {
  auto sides = make_sides();
  fill_libraries(*sides, filled);
  sides->repository.reset();
  sqlite3_close(sides->floor_db);
  sides->floor_db = nullptr;
  make_argument_texts(*sides);
  return {[sides] {
            const std::size_t b = static_cast<std::size_t>((sides->next_program / kBatch) % kRing);
            std::string& text = sides->texts[b];
            for (std::size_t offset : sides->id_offsets[b]) {
              const std::string digits = std::to_string(sides->next_program++);
              text.replace(offset, kIdDigits, std::string(kIdDigits - digits.size(), '0') + digits);
            }
            const core::Json arguments = must(core::parse_json(text));
            const core::Json* assets = core::json_find(arguments, "assets");
            if (!assets) throw std::runtime_error("no assets argument");
            const auto items = must(core::decode_json<library::JsonList>(*assets));
            auto repository = must(library::open_asset_repository(sides->program_library.env));
            benchmark::DoNotOptimize(must(repository->upsert_assets(items)));
          },
          [sides] {
            sides->floor_db = open_floor(library::library_db_path(sides->floor_library.env));
            floor_import(*sides);
            sqlite3_close(sides->floor_db);
            sides->floor_db = nullptr;
          }};
}

// The libraries of the second pair of comparisons, at the size where the
// index's merges and the B-trees' depth weigh more on both sides.
constexpr int kFilledAssets = 10'000;

const bench::Comparison kComparisons[] = {
    {"upsert_assets, 100 items a call", "bare sqlite3 inserts", [] { return repository_sides(0); }, 1.2},
    {"upsert_assets command, 100 items a call, library opened per call", "bare open + sqlite3 inserts",
     [] { return command_sides(0); }, 1.2},
    {"upsert_assets, 100 items a call, into 10,000 assets", "bare sqlite3 inserts",
     [] { return repository_sides(kFilledAssets); }, 1.2},
    {"upsert_assets command, 100 items a call, library opened per call, into 10,000 assets",
     "bare open + sqlite3 inserts", [] { return command_sides(kFilledAssets); }, 1.2},
};

}  // namespace

int main(int argc, char** argv) { return velmora::bench::run_with_ratios(argc, argv, kComparisons); }
