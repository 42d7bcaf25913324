#pragma once
// What the canvas command handlers share: reading a scope, running one
// operation on a repository opened for the call, and turning values into
// the JSON the front end receives.
#include <string_view>
#include <utility>
#include <vector>

#include "commands/arm.hpp"
#include "canvas/canvas_repository.hpp"
#include "canvas/canvas_scope.hpp"
#include "canvas/sqlite_canvas_repository.hpp"
#include "core/json/record.hpp"
#include "library/library_env.hpp"

namespace velmora::canvas {

using CommandList = std::vector<std::pair<std::string_view, commands::Handler>>;

// The handlers of each group, bound together by bind_canvas_commands.
CommandList canvas_row_commands();
CommandList canvas_node_commands();
CommandList canvas_file_commands();

// `projectId` and `libraryId`, each optional, normalised.
core::Result<CanvasScope> scope_args(const commands::Arm& arm);

inline core::Json to_json(const CanvasRecord& record) { return core::encode_json(record); }
inline core::Json to_json(const std::optional<CanvasRecord>& record) {
  return record ? to_json(*record) : core::Json(nullptr);
}
inline core::Json to_json(const CanvasList& records) {
  core::Json list = core::Json::array();
  for (const CanvasRecord& record : records) list.push_back(to_json(record));
  return list;
}
inline core::Json to_json(const SoftDeleteOutcome& outcome) { return core::encode_json(outcome); }
inline core::Json to_json(const PurgeOutcome& outcome) { return core::encode_json(outcome); }
inline core::Json to_json(NodeItems items) { return core::Json(std::move(items)); }
inline core::Json to_json(std::int64_t value) { return core::Json(value); }
inline core::Json to_json(std::uint64_t value) { return core::Json(value); }
inline core::Json to_json(core::Json value) { return value; }

template <class T>
core::Result<core::Json> answer(core::Result<T> result) {
  if (!result) return core::fail(std::move(result.error()));
  return to_json(std::move(*result));
}

// Opens `library.db` for this one call, runs the operation on a canvas
// repository over it and closes it again.
template <class Operation>
core::Result<core::Json> with_canvas_repository(const commands::Arm& arm, Operation operation) {
  auto repository = SqliteCanvasRepository::open(library::library_env(arm.app()));
  if (!repository) return core::fail(std::move(repository.error()));
  return answer(operation(static_cast<CanvasRepository&>(*repository)));
}

}  // namespace velmora::canvas
