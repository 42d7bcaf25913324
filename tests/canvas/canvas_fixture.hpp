#pragma once
// A canvas repository on a fresh `library.db` whose `canvases` table starts
// empty (open_library_db seeds the legacy canvas "default"; these tests want
// a scope without canvases), a manual clock, and helpers that put rows in
// place directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "canvas/sqlite_canvas_repository.hpp"
#include "library/library_fixture.hpp"
#include "support/results.hpp"

namespace velmora::canvas::testing {

inline constexpr std::int64_t kStartMillis = 1'700'000'000'000;

class CanvasDbTest : public library::testing::LibraryTest {
 protected:
  CanvasDbTest();

  SqliteCanvasRepository& repo() { return *repo_; }
  const sqlite::Connection& db() { return repo_->connection(); }

  static CanvasScope scope(std::string project = "default", std::string library = "default") {
    return CanvasScope{std::move(project), std::move(library)};
  }

  CanvasRecord create(const std::string& name, const CanvasScope& in = scope());
  // A live canvas row in the default scope, written without the repository.
  void insert_canvas(const std::string& id, std::int64_t sort_order, bool active = false, std::int64_t last_opened = 0,
                     std::int64_t updated = 0);
  void insert_node(const std::string& id, const std::string& canvas_id, double x, double y, double w, double h,
                   std::int64_t z, std::optional<std::string> metadata, std::optional<std::int64_t> deleted_at = {},
                   std::optional<std::string> asset_id = {});
  CanvasRecord record(const std::string& id);
  std::int64_t count(const std::string& sql);
  void advance(std::int64_t millis) { clock().advance(std::chrono::milliseconds(millis)); }
  std::int64_t now() { return clock().now_unix_millis(); }

 private:
  std::optional<SqliteCanvasRepository> repo_;
};

}  // namespace velmora::canvas::testing
