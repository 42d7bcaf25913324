// The canvas store on a large canvas: 50,000 nodes in a grid, as a big board
// of references grows to. Node patches and viewport queries run through
// SqliteCanvasRepository (what the commands do, less the per-call open) and
// beside them as raw SQL on the same connection, the floor the repository's
// own work (asset matching, JSON parsing and writing) sits on. The run ends
// with each repository/raw ratio (targets: patch 1.5x, viewport 1.2x). One
// run with the open included shows what a command pays for its connection.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "canvas/sqlite_canvas_repository.hpp"
#include "core/json/record.hpp"
#include "library/library_database.hpp"
#include "library/viewport_query.hpp"
#include "sqlite/transaction.hpp"
#include "support/ratio_report.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::canvas::CanvasScope;
using velmora::canvas::NodeItems;
using velmora::canvas::SqliteCanvasRepository;
using velmora::core::Json;
using velmora::library::LibraryEnv;
using velmora::library::ViewportOptions;

constexpr int kNodeCount = 50'000;
constexpr int kColumns = 250;
constexpr double kSpacing = 120.0;
constexpr double kNodeSide = 100.0;

template <class T>
T must(velmora::core::Result<T> result) {
  if (!result) throw std::runtime_error(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

Json node_item(int i, double shift = 0.0) {
  Json item = Json::object();
  item["id"] = "node-" + std::to_string(i);
  item["type"] = "image";
  item["x"] = (i % kColumns) * kSpacing + shift;
  item["y"] = (i / kColumns) * kSpacing;
  item["width"] = kNodeSide;
  item["height"] = kNodeSide;
  item["zIndex"] = i;
  item["item"] = {{"id", "asset-" + std::to_string(i)}, {"name", "ref-" + std::to_string(i) + ".png"}};
  return item;
}

// One library in a temporary folder holding the big canvas, made once.
struct BigCanvas {
  BigCanvas() {
    std::string pattern = (fs::temp_directory_path() / "velmora-canvas-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    env.app_data_dir = pattern;
    SqliteCanvasRepository setup = must(SqliteCanvasRepository::open(env));
    canvas_id = must(setup.create_canvas(CanvasScope{"bench", "default"}, "Big board")).id;
    NodeItems items;
    for (int i = 0; i < kNodeCount; ++i) items.push_back(node_item(i));
    must(setup.patch_canvas_node_items(canvas_id, items));
  }
  ~BigCanvas() {
    std::error_code error;
    fs::remove_all(env.app_data_dir, error);
  }

  LibraryEnv env;
  std::string canvas_id;
};

BigCanvas& big_canvas() {
  static BigCanvas canvas;
  return canvas;
}

// The visible area of a 1920 x 1080 window over the middle of the board.
ViewportOptions middle_view() {
  return ViewportOptions{big_canvas().canvas_id, 12'000, 12'000, 1920, 1080, std::nullopt};
}

void BM_PatchNodes_Repository(benchmark::State& state) {
  BigCanvas& board = big_canvas();
  SqliteCanvasRepository repo = must(SqliteCanvasRepository::open(board.env));
  const int count = static_cast<int>(state.range(0));
  double shift = 0;
  NodeItems items;
  for (auto _ : state) {
    // Making the items, and freeing the last ones, is the caller's work.
    state.PauseTiming();
    shift += 1.0;
    items.clear();
    for (int i = 0; i < count; ++i) items.push_back(node_item(i * (kNodeCount / count), shift));
    state.ResumeTiming();
    benchmark::DoNotOptimize(must(repo.patch_canvas_node_items(board.canvas_id, items)));
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_PatchNodes_Repository)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same rows moved by a bare UPDATE per node in one transaction.
void BM_PatchNodes_RawSql(benchmark::State& state) {
  BigCanvas& board = big_canvas();
  auto db = must(velmora::library::open_library_db(board.env));
  const int count = static_cast<int>(state.range(0));
  double shift = 0;
  for (auto _ : state) {
    shift += 1.0;
    auto tx = must(velmora::sqlite::Transaction::begin(db));
    auto stmt = must(db.prepare(
        "UPDATE canvas_nodes SET x = ?3, updated_at = ?4, metadata_json = ?5 WHERE id = ?1 AND canvas_id = ?2"));
    for (int i = 0; i < count; ++i) {
      const int n = i * (kNodeCount / count);
      const std::string id = "node-" + std::to_string(n);
      const double x = (n % kColumns) * kSpacing + shift;
      must(stmt.bind_all(id, board.canvas_id, x, std::int64_t{1}, R"({"id":")" + id + "\"}"));
      must(stmt.execute());
      must(stmt.reset());
    }
    must(tx.commit());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_PatchNodes_RawSql)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_Viewport_Repository(benchmark::State& state) {
  SqliteCanvasRepository repo = must(SqliteCanvasRepository::open(big_canvas().env));
  const ViewportOptions view = middle_view();
  std::size_t found = 0;
  for (auto _ : state) {
    auto items = must(repo.query_canvas_nodes_in_viewport(view));
    found = items.size();
    benchmark::DoNotOptimize(items);
  }
  state.counters["nodes"] = static_cast<double>(found);
}
BENCHMARK(BM_Viewport_Repository)->Unit(benchmark::kMicrosecond);

// The same query stepping through its rows and taking each text, no JSON.
void BM_Viewport_RawSql(benchmark::State& state) {
  auto db = must(velmora::library::open_library_db(big_canvas().env));
  const ViewportOptions view = middle_view();
  const double b = 300;
  auto stmt = must(db.prepare(
      velmora::library::viewport_nodes_sql("COALESCE(canvas_nodes.metadata_json, assets.metadata_json)")));
  for (auto _ : state) {
    must(stmt.bind_all(view.canvas_id, view.viewport_x - b, view.viewport_x + view.viewport_width + b,
                       view.viewport_y - b, view.viewport_y + view.viewport_height + b, std::int64_t{2000}));
    std::size_t bytes = 0;
    must(stmt.for_each_row([&](const velmora::sqlite::Row& row) { bytes += row.raw_text(0).size(); }));
    must(stmt.reset());
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_Viewport_RawSql)->Unit(benchmark::kMicrosecond);

// What get_canvas_nodes_in_viewport costs as a command: open, query, close.
void BM_Viewport_WithOpen(benchmark::State& state) {
  const ViewportOptions view = middle_view();
  for (auto _ : state) {
    SqliteCanvasRepository repo = must(SqliteCanvasRepository::open(big_canvas().env));
    benchmark::DoNotOptimize(must(repo.query_canvas_nodes_in_viewport(view)));
  }
}
BENCHMARK(BM_Viewport_WithOpen)->Unit(benchmark::kMicrosecond);

constexpr velmora::bench::RatioTarget kTargets[] = {
    {"BM_PatchNodes_Repository/1", "BM_PatchNodes_RawSql/1", 1.5},
    {"BM_PatchNodes_Repository/100", "BM_PatchNodes_RawSql/100", 1.5},
    {"BM_PatchNodes_Repository/1000", "BM_PatchNodes_RawSql/1000", 1.5},
    {"BM_Viewport_Repository", "BM_Viewport_RawSql", 1.2},
};

}  // namespace

int main(int argc, char** argv) { return velmora::bench::run_with_ratios(argc, argv, kTargets); }
