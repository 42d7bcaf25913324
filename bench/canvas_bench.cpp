// The canvas store on a large canvas: 50,000 nodes in a grid, as a big board
// of references grows to. Node patches and viewport queries run through
// SqliteCanvasRepository (what the commands do, less the per-call open),
// alternated with the same work as raw SQL, the floor the repository's own
// work (asset matching, JSON parsing and writing) sits on; the run ends with
// each median ratio (targets: patch 1.5x, viewport 1.2x). One benchmark with
// the open included shows what a command pays for its connection.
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
#include "support/program_tree.hpp"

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

  LibraryEnv env{{}, velmora::bench::program_tree().kept(), {}, {}};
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

// The patch of `count` nodes through the repository, beside the same rows
// moved by a bare UPDATE per node in one transaction. The program's items
// are made beforehand (making them is the caller's work), a ring of them
// with a shift each, so that every call moves the nodes.
velmora::bench::Sides patch_sides(int count) {
  struct State {
    SqliteCanvasRepository repo = must(SqliteCanvasRepository::open(big_canvas().env));
    velmora::sqlite::Connection db = must(velmora::library::open_library_db(big_canvas().env));
    std::vector<NodeItems> ring;
    std::size_t next = 0;
    double shift = 0;
  };
  auto state = std::make_shared<State>();
  for (int r = 0; r < 16; ++r) {
    NodeItems items;
    for (int i = 0; i < count; ++i) items.push_back(node_item(i * (kNodeCount / count), 1.0 + r));
    state->ring.push_back(std::move(items));
  }
  const std::string canvas_id = big_canvas().canvas_id;
  return {[state, canvas_id] {
            const NodeItems& items = state->ring[state->next++ % state->ring.size()];
            benchmark::DoNotOptimize(must(state->repo.patch_canvas_node_items(canvas_id, items)));
          },
          [state, canvas_id, count] {
            state->shift += 1.0;
            auto tx = must(velmora::sqlite::Transaction::begin(state->db));
            auto stmt = must(state->db.prepare(
                "UPDATE canvas_nodes SET x = ?3, updated_at = ?4, metadata_json = ?5 WHERE id = ?1 AND canvas_id = ?2"));
            for (int i = 0; i < count; ++i) {
              const int n = i * (kNodeCount / count);
              const std::string id = "node-" + std::to_string(n);
              const double x = (n % kColumns) * kSpacing + state->shift;
              must(stmt.bind_all(id, canvas_id, x, std::int64_t{1}, R"({"id":")" + id + "\"}"));
              must(stmt.execute());
              must(stmt.reset());
            }
            must(tx.commit());
          }};
}

// The viewport query through the repository, beside the same query stepping
// through its rows and taking each text, no JSON.
velmora::bench::Sides viewport_sides() {
  struct State {
    SqliteCanvasRepository repo = must(SqliteCanvasRepository::open(big_canvas().env));
    velmora::sqlite::Connection db = must(velmora::library::open_library_db(big_canvas().env));
    velmora::sqlite::Statement stmt = must(db.prepare(
        velmora::library::viewport_nodes_sql("COALESCE(canvas_nodes.metadata_json, assets.metadata_json)")));
  };
  auto state = std::make_shared<State>();
  const ViewportOptions view = middle_view();
  return {[state, view] { benchmark::DoNotOptimize(must(state->repo.query_canvas_nodes_in_viewport(view))); },
          [state, view] {
            const double b = 300;
            must(state->stmt.bind_all(view.canvas_id, view.viewport_x - b, view.viewport_x + view.viewport_width + b,
                                      view.viewport_y - b, view.viewport_y + view.viewport_height + b,
                                      std::int64_t{2000}));
            std::size_t bytes = 0;
            must(state->stmt.for_each_row([&](const velmora::sqlite::Row& row) { bytes += row.raw_text(0).size(); }));
            must(state->stmt.reset());
            benchmark::DoNotOptimize(bytes);
          }};
}

// What get_canvas_nodes_in_viewport costs as a command: open, query, close.
void BM_Viewport_WithOpen(benchmark::State& state) {
  const ViewportOptions view = middle_view();
  for (auto _ : state) {
    SqliteCanvasRepository repo = must(SqliteCanvasRepository::open(big_canvas().env));
    benchmark::DoNotOptimize(must(repo.query_canvas_nodes_in_viewport(view)));
  }
}
BENCHMARK(BM_Viewport_WithOpen)->Unit(benchmark::kMicrosecond);

const velmora::bench::Comparison kComparisons[] = {
    {"patch 1 node", "UPDATE per node", [] { return patch_sides(1); }, 1.5},
    {"patch 100 nodes", "UPDATE per node", [] { return patch_sides(100); }, 1.5},
    {"patch 1000 nodes", "UPDATE per node", [] { return patch_sides(1000); }, 1.5},
    {"viewport query", "same SELECT, texts read", viewport_sides, 1.2},
};

}  // namespace

int main(int argc, char** argv) { return velmora::bench::run_with_ratios(argc, argv, kComparisons); }
