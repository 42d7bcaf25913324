/*
 * Reads a template or workflow file named by a path and returns its JSON once embedded images have
 * been externalized. Existence, extension and size are checked before the file is opened, and the
 * opened file is checked against kept secrets before it is read. With workflow_only set, a file
 * that is too large, unreadable as JSON or not a workflow gives a JSON null instead of an error,
 * so callers must expect null. A missing file, a wrong extension or a failed open stays an error
 * either way.
 */
#include "canvas/template_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/json/parse.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"
#include "storage/file_names.hpp"
#include "storage/local_paths.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::canvas {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMissingFileText = "画布模板 JSON 文件不存在";
constexpr std::string_view kWrongExtensionText = "工作流文件必须是 JSON、.workflow 或 .canvas 格式";
// The figure is fixed in this text, while the check uses limits.max_file_bytes, so the two have to
// be changed together.
constexpr std::string_view kTooLargeText = "画布模板 JSON 文件不能超过 128 MB";
constexpr std::string_view kOpenFailedPrefix = "读取画布模板 JSON 失败：";
constexpr std::string_view kParseFailedPrefix = "解析画布模板 JSON 失败：";

bool has_template_extension(const fs::path& path) {
  const std::string extension = storage::lower_extension(path);
  return extension == "json" || extension == "canvas" || extension == "workflow";
}

bool non_empty_object(const core::Json* value) { return value && value->is_object() && !value->empty(); }

bool is_string(const core::Json* value) { return value && value->is_string(); }


// The whole file as text. The strict JSON reader works on text in memory;
// the size limit checked before bounds what that costs.
core::Result<std::string> read_all(int fd, std::uint64_t expected_size) {
  std::string text;
  // The size only spares the string from growing step by step; the loop ends when read returns 0,
  // not at this count.
  text.reserve(static_cast<std::size_t>(expected_size));
  char buffer[64 * 1024];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return text;
    if (got < 0) {
      // A signal interrupted the call before it delivered any data, so it is simply tried again.
      if (errno == EINTR) continue;
      return core::fail(platform::os_error_text(errno));
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

// One bad node refuses the whole body. A node such as {"id": "n1", "item": {"type": "image"}}
// passes; without a string id, or with an empty item, it does not.
bool is_workflow_body(const core::Json& value) {
  const core::Json* nodes = core::json_find(value, "nodes");
  if (!nodes || !nodes->is_array() || nodes->empty()) return false;
  for (const core::Json& node : *nodes) {
    if (!non_empty_object(&node) || !is_string(core::json_find(node, "id"))) return false;
    const core::Json* item = core::json_find(node, "item");
    if (!non_empty_object(item) || !is_string(core::json_find(*item, "type"))) return false;
  }
  return true;
}

// Accepts four shapes in turn: a marked template collection, a marked instance of version 1, a
// bare workflow body, and an object with a workflows list. A document that fails one test still
// gets the later ones.
bool is_workflow_template(const core::Json& document) {
  if (!document.is_object()) return false;
  const core::Json* type = core::json_find(document, "type");
  // The type alone decides here; the contents of a template collection are not looked at.
  if (type && *type == "velmora-canvas-templates") return true;
  const core::Json* version = core::json_find(document, "version");
  const core::Json* workflow = core::json_find(document, "workflow");
  if (type && *type == "velmora-workflow-instance" && version && version->is_number_integer() && *version == 1 &&
      workflow && is_workflow_body(*workflow))
    return true;
  if (is_workflow_body(document)) return true;
  const core::Json* workflows = core::json_find(document, "workflows");
  // Only the first workflow is examined, and front() needs the emptiness test before it.
  return workflows && workflows->is_array() && !workflows->empty() && is_workflow_body(workflows->front());
}

core::Result<core::Json> read_canvas_template(std::string_view path_text, bool workflow_only, const ImageStore& store,
                                              const platform::KeptFromChildren& kept, const TemplateLimits& limits) {
  const fs::path path = storage::local_path_from_text(path_text);
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return core::fail(std::string(kMissingFileText));
  if (!has_template_extension(path)) return core::fail(std::string(kWrongExtensionText));

  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return core::fail(platform::os_error_text(error));
  if (size > limits.max_file_bytes) {
    if (workflow_only) return core::Json(nullptr);
    return core::fail(std::string(kTooLargeText));
  }

  // O_CLOEXEC keeps the descriptor from programs started meanwhile, and UniqueFd closes it on
  // every return below.
  const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return core::fail(std::string(kOpenFailedPrefix) + platform::os_error_text(errno));
  // Works on the open descriptor, so the file checked is the file read, even if the path comes to
  // name another one. A refusal is an error with workflow_only too.
  if (auto refused = platform::refuse_kept_secret(kept, file.get()); !refused) return std::unexpected(refused.error());
  auto text = read_all(file.get(), size);
  // Read and parse failures are joined into one result, so both give null with workflow_only and
  // otherwise the same prefix.
  auto document = text ? core::parse_json(*text) : core::Result<core::Json>(core::fail(std::move(text.error())));
  if (!document) {
    if (workflow_only) return core::Json(nullptr);
    return core::fail(std::string(kParseFailedPrefix) + document.error());
  }
  if (workflow_only && !is_workflow_template(*document)) return core::Json(nullptr);

  // Comes last, so a document refused above is never handed to the image store.
  VELMORA_TRY(externalize_embedded_images(*document, store, limits.max_image_bytes));
  return std::move(*document);
}

}  // namespace velmora::canvas
