#pragma once
// The canvases of the default scope that the library's start-up repairs need:
// inserting a scope canvas and finding the active canvas of project "default".
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "sqlite/connection.hpp"

namespace velmora::library {

inline constexpr std::string_view kDefaultProjectId = "default";
inline constexpr std::string_view kDefaultCanvasId = "default";
inline constexpr std::string_view kDefaultCanvasName = "默认画布";

struct ScopeCanvas {
  std::string_view id;
  std::string_view name;
  std::int64_t sort_order = 0;
  bool active = false;
};

// INSERT OR IGNORE into `canvases` in project and library "default"; an
// existing canvas with the id is left as it is.
core::Result<void> insert_scope_canvas(const sqlite::Connection& db, const ScopeCanvas& canvas, std::int64_t now);

// Live active canvases of project "default".
core::Result<std::int64_t> count_active_canvases(const sqlite::Connection& db);

// The most recently opened live active canvas of project "default"; fails with
// "Query returned no rows" when there is none.
core::Result<std::string> query_active_canvas_id(const sqlite::Connection& db);

}  // namespace velmora::library
