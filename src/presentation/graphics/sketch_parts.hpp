#pragma once
// The Sketch export that comes with a prototype request, as one JSON text:
// the document, meta and user parts, the pages and the embedded images of a
// Sketch file. Reading is strict and never repairs; the prototype builder
// checks the structure (sketch_export.hpp).
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::presentation::graphics {

struct SketchPage {
  std::string id;
  core::Json content;
};

struct SketchImage {
  std::string name;
  std::string data;  // Base64
};

struct SketchParts {
  core::Json document;
  core::Json meta;
  core::Json user;
  std::vector<SketchPage> pages;
  std::vector<SketchImage> images;
  std::vector<std::string> warnings;
};

// One JSON value and white space around it. Each record (parts, page, image)
// is an object with exactly its keys, or an array of its values in field
// order (document, meta, user, pages, images, warnings; id, content; name,
// data). pages, images and warnings are arrays, warnings of strings; id,
// name and data strings; document, meta, user and content any value. More
// than 127 nested arrays or objects are refused. The error's detail is for
// logs only: callers show one message for every reading error.
core::Result<SketchParts> deserialize_sketch_parts(std::string_view text);

// Some screen's `id` equals the prototype's `startScreenId` (a missing key
// reads as null) as a JSON value and that screen's `overlay` is not true.
bool start_screen_is_valid(const core::Json& prototype, const core::Json& screens);

// Some target is neither "back", "automatic" nor an artboard id.
bool has_dangling_flow_target(std::span<const std::string> targets,
                              const std::unordered_set<std::string>& artboard_ids);

}  // namespace velmora::presentation::graphics
