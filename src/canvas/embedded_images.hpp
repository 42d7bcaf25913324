#pragma once
// Images that canvas and workflow templates carry inside them as base64 data
// URLs are moved out into files of the upload folder, so that the front end
// receives a path instead of megabytes of text. Only the images of image
// nodes that take no outside input are moved: a node fed by the user or by
// the AI keeps what it holds.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::canvas {

// Stores a data URL's bytes under a name derived from `file_name` and
// returns the stored file's path.
using ImageStore = std::function<core::Result<std::string>(std::string_view file_name, std::string_view data_url)>;

// The most bytes of data-URL text one embedded image may take (96 MiB).
inline constexpr std::size_t kMaxEmbeddedImageBytes = 100'663'296;
inline constexpr std::string_view kEmbeddedImageTooLargeText = "单张工作流内嵌图片过大，不能超过 96 MB";
inline constexpr std::string_view kFallbackImageName = "workflow-reference";

// The keys of an item that may hold an image source, in the order they are searched.
inline constexpr std::string_view kImageSourceKeys[] = {"url", "path", "sourceUrl", "originalUrl", "thumbnail"};

// A string that, trimmed, begins "data:image/" and has ";base64" right
// before its first comma, which is not its last character.
bool is_embedded_image(const core::Json& value);

// The first image source key of the item that holds an embedded image.
std::optional<std::string_view> find_embedded_image_field(const core::Json& item);

// The name the stored image gets: the item's name, content or the node's id
// made safe for a file name, and an extension from the data URL's type.
std::string embedded_image_file_name(const core::Json& node, const core::Json& item, std::string_view data_url);

// Moves the embedded images of every template node, at any depth, out of
// the document, walking it in document order (object members by ascending
// key) without recursion, so a deep document cannot exhaust the stack.
// Returns the number of images moved; the first error ends the walk.
core::Result<std::size_t> externalize_embedded_images(core::Json& document, const ImageStore& store,
                                                      std::size_t max_image_bytes = kMaxEmbeddedImageBytes);

}  // namespace velmora::canvas
