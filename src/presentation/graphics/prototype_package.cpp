/*
 * Turns a prototype and its Sketch export, both JSON text, into a .sketch ZIP file in the
 * conversation's folder. The command hands the request to build_prototype_package on the blocking
 * pool, which checks sizes, then the prototype, then the export, and only then touches the disk.
 * The prototype supplies the file name and the id, name and counts in the answer, while the
 * archive's contents come from the export. The package is streamed through FdSink into the new
 * file.
 */
#include "presentation/graphics/prototype_package.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <unordered_set>

#include "commands/blocking_steps.hpp"
#include "archive/zip_writer.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"
#include "presentation/graphics/graphics_env.hpp"
#include "presentation/graphics/sketch_export.hpp"
#include "presentation/graphics/sketch_parts.hpp"
#include "storage/export_file_name.hpp"
#include "storage/file_names.hpp"

namespace velmora::presentation::graphics {
namespace {

constexpr std::size_t kMaxPrototypeIdBytes = 80;
// These two limits bound the answer only; they do not change what goes into the package.
constexpr std::size_t kMaxAnswerWarnings = 8;
constexpr std::size_t kMaxAnswerWarningChars = 500;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The empty test must come before front(). "screen-1" passes, "1screen" and "a b" do not; since
// only ASCII is allowed, 80 bytes are also 80 characters.
bool is_prototype_element_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxPrototypeIdBytes && is_ascii_letter(id.front()) &&
         std::ranges::all_of(id, [](char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_'; });
}

bool is_prototype_size(const core::Json* value) {
  if (!value || !value->is_number()) return false;
  const double number = value->get<double>();
  return number >= 1 && number <= 8192;
}

// A member that is missing, not an array, too short or too long gives null, so a caller has one
// error for the lot. The result points into root and is valid only as long as root is.
const core::Json* array_member(const core::Json& root, std::string_view key, std::size_t least, std::size_t most) {
  const core::Json* list = core::json_find(root, key);
  if (!list || !list->is_array() || list->size() < least || list->size() > most) return nullptr;
  return list;
}

// Screens, then nodes: string ids of the element form, each once, and sizes.
core::Result<std::unordered_set<std::string>> check_prototype_elements(const core::Json& screens,
                                                                       const core::Json& nodes) {
  // One set serves both lists, so a node cannot reuse a screen's id, and a parent can be looked up
  // among both.
  std::unordered_set<std::string> ids;
  for (const core::Json* list : {&screens, &nodes}) {
    for (const core::Json& element : *list) {
      const core::Json* id = core::json_find(element, "id");
      if (!id || !id->is_string()) return core::fail("原型节点缺少 ID");
      const auto& text = id->get_ref<const std::string&>();
      if (!is_prototype_element_id(text) || !ids.insert(text).second) return core::fail("原型节点 ID 无效或重复");
      if (!is_prototype_size(core::json_find(element, "width")) || !is_prototype_size(core::json_find(element, "height"))) {
        return core::fail("原型尺寸无效");
      }
    }
  }
  return ids;
}

// A ZIP archive written straight into the new file.
class FdSink final : public archive::ByteSink {
 public:
  // The descriptor is borrowed: the sink writes to it and leaves closing to its owner.
  explicit FdSink(int fd) : fd_(fd) {}
  core::Result<void> write(std::span<const std::uint8_t> bytes) override {
    return write_all_to_fd(fd_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

 private:
  int fd_;
};

// A JSON part of the package: compact, keys in ascending byte order.
core::Result<void> write_json_entry(archive::ZipWriter& zip, std::string_view name, const core::Json& value,
                                    const archive::ZipEntryOptions& options) {
  return zip.add_entry(name, core::write_json(value, core::JsonStyle::Compact, core::KeyOrder::Ascending), options);
}

core::Result<void> write_sketch_package(int fd, const SketchExport& sketch, std::chrono::sys_seconds started) {
  FdSink sink(fd);
  archive::ZipWriter zip(sink);
  const archive::ZipEntryOptions options{.modified = started, .unix_mode = 0644};
  for (const auto& [name, value] : {std::pair<std::string_view, const core::Json*>{"document.json", &sketch.document},
                                    {"meta.json", &sketch.meta},
                                    {"user.json", &sketch.user}}) {
    auto written = write_json_entry(zip, name, *value, options);
    VELMORA_TRY(written);
  }
  for (const SketchPage& page : sketch.pages) {
    auto written = write_json_entry(zip, "pages/" + page.id + ".json", page.content, options);
    VELMORA_TRY(written);
  }
  for (const SketchExportImage& image : sketch.images) {
    auto written = zip.add_entry(image.name, std::span<const std::uint8_t>(image.bytes), options);
    VELMORA_TRY(written);
  }
  // A ZIP's directory comes after its entries, so this must be the last step; without it the
  // archive cannot be opened.
  return zip.finish();
}

// Ten warnings yield the first eight. Each is cut by characters rather than bytes, so a Chinese
// one is not split inside a character.
core::Json answer_warnings(const std::vector<std::string>& warnings) {
  core::Json list = core::Json::array();
  for (std::size_t i = 0; i < warnings.size() && i < kMaxAnswerWarnings; ++i) {
    list.push_back(std::string(core::take_scalars(warnings[i], kMaxAnswerWarningChars)));
  }
  return list;
}

}  // namespace

core::Result<PrototypeSummary> check_prototype_document(std::string_view prototype_json) {
  auto root = core::parse_json(prototype_json);
  if (!root) return core::fail("原型 JSON 格式错误");
  const core::Json* version = core::json_find(*root, "schemaVersion");
  const core::Json* name = core::json_find(*root, "name");
  const core::Json* id = core::json_find(*root, "id");
  // The chain tests that a member exists and has the right type before reading it. A name of only
  // spaces is refused; the id just has to be non-empty.
  const bool header = version && version->is_number_integer() && version->get<std::int64_t>() == 1 && name &&
                      name->is_string() && !core::trim_unicode(name->get_ref<const std::string&>()).empty() && id &&
                      id->is_string() && !id->get_ref<const std::string&>().empty();
  if (!header) return core::fail("原型需要 schemaVersion=1、id 和名称");
  const core::Json* screens = array_member(*root, "screens", 1, kMaxPrototypeScreens);
  if (!screens) return core::fail("原型需要 1～24 个页面");
  const core::Json* nodes = array_member(*root, "nodes", 1, kMaxPrototypeNodes);
  if (!nodes) return core::fail("原型需要 1～2000 个节点");
  const core::Json* interactions = array_member(*root, "interactions", 0, kMaxPrototypeInteractions);
  if (!interactions) return core::fail("原型交互格式错误或过多");
  auto ids = check_prototype_elements(*screens, *nodes);
  VELMORA_TRY(ids);
  if (!start_screen_is_valid(*root, *screens)) return core::fail("原型起始页面无效");
  // Runs after the ids of both lists are known, so a node may come before its parent. parentId is
  // required: a node without one fails like a node with an unknown one.
  for (const core::Json& node : *nodes) {
    const core::Json* parent = core::json_find(node, "parentId");
    if (!parent || !parent->is_string() || !ids->contains(parent->get_ref<const std::string&>())) {
      return core::fail("原型父节点不存在");
    }
  }
  return PrototypeSummary{*id, *name, screens->size(), nodes->size(), interactions->size()};
}

core::Result<core::Json> build_prototype_package(const GeneratedFileEnv& env, const PrototypeRequest& request) {
  // Compared in bytes and before parsing, so an oversized request costs no parse.
  if (request.prototype_json.size() > kMaxPrototypeJsonBytes || request.sketch_json.size() > kMaxSketchJsonBytes) {
    return core::fail("原型或 Sketch 导出数据过大，请拆分设计");
  }
  auto summary = check_prototype_document(request.prototype_json);
  VELMORA_TRY(summary);
  auto sketch = check_sketch_export(request.sketch_json);
  VELMORA_TRY(sketch);

  auto folder = conversation_folder(env, request.conversation_id);
  VELMORA_TRY(folder);
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) return core::fail("创建设计文件目录失败：" + error.message());
  // Milliseconds are cut down to whole seconds, so 1700000000999 becomes 1700000000; the package's
  // entries share this one time.
  const std::chrono::sys_seconds started{std::chrono::seconds(core::stored_unix_millis(env.clock) / 1000)};
  const std::string id = generated_file_id("prototype-", env);
  // get_ref is valid because check_prototype_document succeeds only with a string name.
  const std::string name =
      storage::sanitize_export_file_name(summary->name.get_ref<const std::string&>(), kPrototypeFallbackName) + ".sketch";
  auto written = write_new_generated_file(
      *folder / (id + "-" + name), [&](int fd) { return write_sketch_package(fd, *sketch, started); }, env.kept,
      env.random);
  if (!written) {
    // A filler error goes out as it is; an error in creating or moving the file gets its own
    // prefix.
    if (written.error().while_filling) return core::fail(written.error().text);
    return core::fail("创建设计文件失败：" + written.error().text);
  }
  // The archive was streamed, so its length is read from the finished file.
  const std::uintmax_t size = std::filesystem::file_size(*written, error);
  if (error) return core::fail(error.message());

  core::Json files = core::Json::array();
  files.push_back(created_file_json(
      {id, name, storage::display_path_string(*written), "sketch", "application/octet-stream", size, std::nullopt,
       std::nullopt}));
  core::Json prototype = core::Json::object();
  prototype["id"] = summary->id;
  prototype["name"] = summary->name;
  prototype["screens"] = summary->screens;
  prototype["nodes"] = summary->nodes;
  prototype["interactions"] = summary->interactions;
  core::Json answer = core::Json::object();
  answer["files"] = std::move(files);
  answer["prototype"] = std::move(prototype);
  answer["warnings"] = answer_warnings(sketch->warnings);
  return answer;
}

core::Result<core::Json> chat_create_prototype(const shell::AppHandle& app, const PrototypeRequest& request) {
  // The request is captured by copy, so the job does not depend on the caller's object.
  auto built = commands::run_on_blocking_pool(
      app, [env = graphics_env(app), request] { return build_prototype_package(env, request); });
  // A folder error thus reads 设计文件导出失败：创建设计文件目录失败： and then the system's text.
  if (!built) return core::fail("设计文件导出失败：" + built.error());
  return std::move(*built);
}

}  // namespace velmora::presentation::graphics
