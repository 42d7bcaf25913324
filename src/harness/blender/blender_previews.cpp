/*
 * Collects the images that one assistant message's finished Blender calls saved, and describes
 * cached copies of them as JSON entries. Rows come newest call first; each reported path passes
 * checks on its text, then on the file itself, before it is copied to the cache. With review names
 * the limit differs, and a second pass adds the image data to each entry.
 */
#include "harness/blender/blender_previews.hpp"

#include <set>

#include "harness/blender/render_files.hpp"
#include "harness/blender/review_image.hpp"
#include "harness/blender/saved_renders.hpp"
#include "storage/file_names.hpp"

namespace velmora::harness {
namespace {

constexpr std::string_view kRenderCallsQuery =
    "SELECT t.id, t.arguments_json, t.result_json, t.created_at, t.completed_at\n"
    "         FROM chat_tool_calls t JOIN chat_messages m ON t.message_id = m.id\n"
    "         WHERE m.conversation_id = ?1 AND m.id = ?2 AND m.role = 'assistant'\n"
    "           AND t.tool_name = 'local_project' AND t.status = 'completed'\n"
    "           AND t.result_json IS NOT NULL AND t.completed_at IS NOT NULL\n"
    "         ORDER BY t.created_at DESC LIMIT 80";

// A read error passes through unchanged; a negative time becomes an error of its own.
core::Result<std::int64_t> time_column(const sqlite::Row& row, int column) {
  auto value = row.integer(column);
  if (value && *value < 0) return core::fail("column " + std::to_string(column) + " holds a negative time");
  return value;
}

}  // namespace

core::Result<core::Json> collect_blender_previews(const sqlite::Connection& db, const PreviewRequest& request,
                                                  core::Random& random) {
  auto statement = db.prepare(kRenderCallsQuery);
  VELMORA_TRY(statement);
  VELMORA_TRY(statement->bind_all(request.conversation_id, request.message_id));
  const std::vector<std::string> no_names;
  const auto& names = request.review_names ? *request.review_names : no_names;
  const std::size_t limit = request.review_names ? kMaxReviewPreviews : kMaxPreviews;
  std::set<std::filesystem::path> seen;
  core::Json entries = core::Json::array();

  auto read = statement->for_each_row([&](const sqlite::Row& row) -> core::Result<bool> {
    auto id = row.string(0);
    auto arguments = row.text(1);
    auto result = row.text(2);
    auto created_at = time_column(row, 3);
    auto completed_at = time_column(row, 4);
    // All five columns must have been read before one is dereferenced below; the first error ends
    // the whole query.
    for (const std::string* error : {id ? nullptr : &id.error(), arguments ? nullptr : &arguments.error(),
                                     result ? nullptr : &result.error(), created_at ? nullptr : &created_at.error(),
                                     completed_at ? nullptr : &completed_at.error()}) {
      if (error) return core::fail(*error);
    }
    const auto output = finished_blender_output(*arguments, *result);
    // A call without finished Blender output is skipped, and the next row is read.
    if (!output) return true;
    for (const auto& saved : saved_render_paths(*output)) {
      if (entries.size() >= limit) return false;
      const std::filesystem::path reported(saved.path);
      const std::string name = reported.filename().string();
      if (name.empty() || !reported.is_absolute()) continue;
      // These tests need only the reported text, so they come before check_render_file.
      if (!path_under_preview_root(reported, request.canonical_roots)) continue;
      if (is_unrequested_render(name, names)) continue;
      auto file = check_render_file(reported, request.kept, request.canonical_roots, *created_at, *completed_at);
      // Keyed by the canonical path, so a file reported twice, even under different spellings,
      // appears once, for the newest call that passed the checks.
      if (!file || !seen.insert(file->canonical).second) continue;
      auto cached = cache_render_copy(request.cache_dir, *file, request.kept, random);
      // Unlike the checks above, which skip one render, a failed copy fails the whole command.
      VELMORA_TRY(cached);
      core::Json entry = core::Json::object();
      // Call "c7" with saved index 2 gives "c7:blender:2". The index belongs to the saved render,
      // so skipped ones do not renumber the rest.
      entry["id"] = *id + ":blender:" + std::to_string(saved.index);
      entry["type"] = "image";
      entry["path"] = storage::display_path_string(*cached);
      entry["name"] = name;
      entries.push_back(std::move(entry));
    }
    return entries.size() < limit;
  });
  VELMORA_TRY(read);

  if (!request.review_names) return entries;
  core::Json reviewed = core::Json::array();
  for (auto& entry : entries) {
    auto image = review_image_data_url(entry["path"].get<std::string>());
    // An entry whose image cannot be produced is left out, so the answer may hold fewer images
    // than were found.
    if (!image) continue;
    entry["imageData"] = std::move(*image);
    reviewed.push_back(std::move(entry));
  }
  return reviewed;
}

}  // namespace velmora::harness
