/*
 * Decides whether a Sketch export can be packaged and gives it back with its images decoded. The
 * header and page checks run first, then a recursive walk over the document and the page contents,
 * then the image decoding. The page check and the walk gather ids, flow targets and image
 * references, which are compared only after all pages have been read, since a flow may lead to an
 * artboard on a later page. The first failure ends the run with its message.
 */
#include "presentation/graphics/sketch_export.hpp"

#include <unordered_set>

#include "core/base64.hpp"

namespace velmora::presentation::graphics {
namespace {

bool json_is_text(const core::Json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

// A float such as 121.0 or a string such as "121" does not match 121: only integer-typed JSON
// numbers pass, and a missing value gives false.
bool json_is_integer(const core::Json* value, std::int64_t number) {
  return value && value->is_number_integer() && value->get<std::int64_t>() == number;
}

bool json_is_object(const core::Json* value) { return value && value->is_object(); }

bool is_upper_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The sets that one check run fills while it walks the export.
struct SketchWalk {
  // One set serves the document and all pages, so an id used in the document and again on a page
  // counts as a duplicate.
  std::unordered_set<std::string> object_ids;
  std::unordered_set<std::string> image_references;
  std::vector<std::string> flow_targets;
  std::size_t objects = 0;

  core::Result<void> walk(const core::Json& value, std::size_t depth);
  core::Result<void> visit_object(const core::Json& object);
};

// An object is examined before its members. Arrays and objects each add a level, so in
// {"layers":[{}]} the inner object is at depth 2. The depth limit also bounds the recursion on the
// call stack.
core::Result<void> SketchWalk::walk(const core::Json& value, std::size_t depth) {
  if (depth > kMaxSketchDepth) return core::fail("Sketch 文档层级过深");
  if (value.is_array()) {
    for (const core::Json& element : value) {
      auto walked = walk(element, depth + 1);
      VELMORA_TRY(walked);
    }
  } else if (value.is_object()) {
    auto visited = visit_object(value);
    VELMORA_TRY(visited);
    for (const auto& member : value.items()) {
      auto walked = walk(member.value(), depth + 1);
      VELMORA_TRY(walked);
    }
  }
  return {};
}

core::Result<void> SketchWalk::visit_object(const core::Json& object) {
  if (++objects > kMaxSketchObjects) return core::fail("Sketch 导出对象过多，请拆分设计");
  if (const core::Json* id = core::json_find(object, "do_objectID")) {
    if (!id->is_string()) return core::fail("Sketch 图层 ID 必须为字符串");
    const auto& text = id->get_ref<const std::string&>();
    // The format test runs first, so a malformed id never enters the set; insert reports false
    // when the id is already there.
    if (!is_sketch_object_id(text) || !object_ids.insert(text).second) return core::fail("Sketch 图层 ID 无效或重复");
  }
  const core::Json* kind = core::json_find(object, "_class");
  if (json_is_text(kind, "MSJSONFileReference") && json_is_text(core::json_find(object, "_ref_class"), "MSImageData")) {
    const core::Json* reference = core::json_find(object, "_ref");
    if (!reference || !reference->is_string()) return core::fail("图片引用无效");
    // Kept whole, folder and extension included, because it is later compared with full image
    // names.
    image_references.insert(reference->get<std::string>());
  }
  if (json_is_text(kind, "MSImmutableFlowConnection")) {
    const core::Json* target = core::json_find(object, "destinationArtboardID");
    if (!target || !target->is_string()) return core::fail("跳转目标无效");
    flow_targets.push_back(target->get<std::string>());
  }
  return {};
}

core::Result<void> check_sketch_header(const SketchParts& parts) {
  const core::Json* meta = &parts.meta;
  // One message covers all of these. Passing them leaves the later loops with one to three pages
  // and at most 2000 images.
  const bool valid = json_is_text(core::json_find(parts.document, "_class"), "document") && !parts.pages.empty() &&
                     parts.pages.size() <= kMaxSketchPages && parts.images.size() <= kMaxSketchImages &&
                     json_is_integer(core::json_find(*meta, "version"), 121) &&
                     json_is_integer(core::json_find(*meta, "compatibilityVersion"), 99) &&
                     json_is_object(core::json_find(*meta, "pagesAndArtboards")) &&
                     json_is_object(core::json_find(parts.user, "document"));
  if (!valid) return core::fail("Sketch 文档头、版本或页面结构无效");
  return {};
}

// Pages against their references; collects the artboard ids.
core::Result<void> check_sketch_pages(const SketchParts& parts, std::unordered_set<std::string>& artboards) {
  const core::Json* references = core::json_find(parts.document, "pages");
  if (!references || !references->is_array()) return core::fail("Sketch 缺少页面引用");
  // Equal counts make index k valid in both lists below, which pair up by position.
  if (references->size() != parts.pages.size()) return core::fail("Sketch 页面引用数量不匹配");
  std::unordered_set<std::string> page_ids;
  for (std::size_t k = 0; k < parts.pages.size(); ++k) {
    const SketchPage& page = parts.pages[k];
    const core::Json& reference = (*references)[k];
    // The page's id has to agree in three places: the page record, the content's do_objectID and
    // the reference path, which for an id X reads "pages/X". The insert fails when an earlier page
    // had the same id.
    const bool matches = is_sketch_object_id(page.id) && page_ids.insert(page.id).second &&
                         json_is_text(core::json_find(page.content, "_class"), "page") &&
                         json_is_text(core::json_find(page.content, "do_objectID"), page.id) &&
                         json_is_text(core::json_find(reference, "_ref"), "pages/" + page.id) &&
                         json_is_text(core::json_find(reference, "_class"), "MSJSONFileReference") &&
                         json_is_text(core::json_find(reference, "_ref_class"), "MSImmutablePage");
    if (!matches) return core::fail("Sketch 页面引用或页面 ID 不匹配");
    const core::Json* layers = core::json_find(page.content, "layers");
    if (!layers || !layers->is_array()) return core::fail("Sketch 页面没有图层数组");
    if (layers->size() > kMaxSketchTopLayers) return core::fail("Sketch 画板过多");
    for (const core::Json& layer : *layers) {
      if (!json_is_text(core::json_find(layer, "_class"), "artboard")) return core::fail("Sketch 顶层需要画板");
      const core::Json* id = core::json_find(layer, "do_objectID");
      if (!id || !id->is_string()) return core::fail("画板缺少 ID");
      // Only top-level artboards become possible flow targets. The insert result can be ignored,
      // because SketchWalk later refuses a repeated do_objectID.
      artboards.insert(id->get<std::string>());
    }
  }
  return {};
}

core::Result<SketchExportImage> decode_sketch_image(const SketchImage& image, std::unordered_set<std::string>& names) {
  constexpr std::string_view kFolder = "images/";
  if (image.name.size() < kFolder.size() || !image.name.starts_with(kFolder)) return core::fail("Sketch 图片路径无效");
  const std::string_view file = std::string_view(image.name).substr(kFolder.size());
  // The first dot splits the name, so "X.png.jpg" has the extension "png.jpg" and is refused.
  const std::size_t dot = file.find('.');
  if (dot == std::string_view::npos) return core::fail("Sketch 图片名无效");
  const std::string_view extension = file.substr(dot + 1);
  // The id format allows only hex digits and hyphens, so no further slash or ".." gets into the
  // path. The full name must be new, but one id may appear both as .png and as .jpg.
  if (!is_sketch_object_id(file.substr(0, dot)) || (extension != "png" && extension != "jpg") ||
      !names.insert(image.name).second) {
    return core::fail("Sketch 图片路径不安全或重复");
  }
  auto bytes = core::base64_decode(image.data);
  if (!bytes) return core::fail("Sketch 图片 Base64 无效");
  static constexpr std::uint8_t kPngSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr std::uint8_t kJpegSignature[] = {0xFF, 0xD8, 0xFF};
  const std::span<const std::uint8_t> signature =
      extension == "png" ? std::span<const std::uint8_t>(kPngSignature) : std::span<const std::uint8_t>(kJpegSignature);
  // The size test comes first because std::equal reads as many bytes as the signature has, eight
  // for PNG and three for JPEG.
  if (bytes->size() < signature.size() || !std::equal(signature.begin(), signature.end(), bytes->begin())) {
    return core::fail("Sketch 图片内容与类型不匹配");
  }
  return SketchExportImage{image.name, std::move(*bytes)};
}

}  // namespace

bool is_sketch_object_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Counting from 0, the digit groups fill 0 to 7, 9 to 12, 14 to 17, 19 to 22 and 24 to 35,
    // with the hyphens between them.
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_upper_hex_digit(text[i])) return false;
  }
  return true;
}

core::Result<SketchExport> check_sketch_export(std::string_view sketch_json) {
  auto parts = deserialize_sketch_parts(sketch_json);
  if (!parts) return core::fail("Sketch 文档结构无效，请重新导出");
  auto header = check_sketch_header(*parts);
  VELMORA_TRY(header);
  std::unordered_set<std::string> artboards;
  auto pages = check_sketch_pages(*parts, artboards);
  VELMORA_TRY(pages);

  SketchWalk walk;
  auto walked = walk.walk(parts->document, 0);
  VELMORA_TRY(walked);
  for (const SketchPage& page : parts->pages) {
    // Depth starts again at 0 for each page, while the ids seen and the object count carry over
    // from the document.
    walked = walk.walk(page.content, 0);
    VELMORA_TRY(walked);
  }
  if (has_dangling_flow_target(walk.flow_targets, artboards)) return core::fail("Sketch 跳转引用了不存在的画板");

  std::vector<SketchExportImage> images;
  std::unordered_set<std::string> names;
  std::size_t total = 0;
  for (const SketchImage& image : parts->images) {
    auto decoded = decode_sketch_image(image, names);
    VELMORA_TRY(decoded);
    // Counts decoded bytes, not Base64 text; a sum of exactly 4,000,000 still passes.
    total += decoded->bytes.size();
    if (total > kMaxSketchImageBytes) return core::fail("Sketch 图片数据过大");
    images.push_back(std::move(*decoded));
  }
  // Equality works both ways: an embedded image that nothing refers to fails just as a reference
  // without an image does. Two empty sets match.
  if (names != walk.image_references) return core::fail("Sketch 图片引用或内嵌素材不完整");
  return SketchExport{std::move(parts->document), std::move(parts->meta),  std::move(parts->user),
                      std::move(parts->pages),    std::move(images),       std::move(parts->warnings)};
}

}  // namespace velmora::presentation::graphics
