/*
 * Judges whether the bytes of a binary glTF scene or a PNG preview are complete, and answers with
 * success or one fixed failure text per format. The glTF path splits the container into chunks,
 * parses the JSON chunk under a memory bound, then walks the document from buffers through views
 * and accessors to nodes and the default scene. Later steps index with values that earlier steps
 * have range-checked, so the order of the walk matters. Structural faults travel as an Invalid
 * exception, which the entry point turns into the failure text. The PNG path looks at the file's
 * end, signature and header chunk and decodes no pixels.
 */
#include "vuzer/scene_checks.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "core/json/parse.hpp"

namespace velmora::vuzer {
namespace {

// Chunk types are compared after le32, so the first letter sits in the lowest byte: 4A 53 4F 4E in
// the file reads as 0x4E4F534A.
constexpr std::uint32_t kJsonChunk = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kBinChunk = 0x004E4942;   // "BIN\0"
constexpr std::uint64_t kTriangles = 4;
// The parsed document may take this many times its text in memory.
constexpr std::size_t kJsonMemoryFactor = 32;
// Keeps short documents from getting too tight a bound: 1 KiB of JSON is given 1 MiB, not 32 KiB.
// The factor takes over once the text exceeds 32 KiB.
constexpr std::size_t kJsonMemoryFloor = 1 << 20;

// The caller must have checked that at + 4 bytes exist. The casts come before the shifts because a
// byte promotes to int, and shifting a high byte by 24 would reach its sign bit.
std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | static_cast<std::uint32_t>(bytes[at + 3]);
}

using core::Json;

// Reads of the document that fail the whole check on any structural fault.
struct Invalid {};

// Null means the key is absent. A key holding JSON null still gives a pointer, so a null where a
// number is expected fails in unsigned_of and does not pass as absent. The pointer refers into the
// document and lives no longer than it.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) throw Invalid{};
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Accepts a non-negative integer however the parser stored it. Negative numbers and floating-point
// values such as 3.0 throw.
std::uint64_t unsigned_of(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  throw Invalid{};
}

std::optional<std::uint64_t> optional_unsigned(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  return unsigned_of(*value);
}

std::uint64_t required_unsigned(const Json& object, std::string_view key) {
  auto value = optional_unsigned(object, key);
  if (!value) throw Invalid{};
  return *value;
}

// An absent key reads as an empty array, so callers can loop without a test. That array is static
// because a reference to it is returned.
const Json& array_of(const Json& document, std::string_view key) {
  static const Json empty = Json::array();
  const Json* value = member(document, key);
  if (!value) return empty;
  if (!value->is_array()) throw Invalid{};
  return *value;
}

// The maximum value stands for an absent optional reference. It cannot clash with a real index,
// which must be below array.size(): with three entries, 2 passes and 3 throws.
std::uint64_t index_into(const Json& object, std::string_view key, const Json& array, bool required) {
  auto index = optional_unsigned(object, key);
  if (!index) {
    if (required) throw Invalid{};
    return std::numeric_limits<std::uint64_t>::max();
  }
  if (*index >= array.size()) throw Invalid{};
  return *index;
}

std::uint64_t components_of(std::string_view type) {
  if (type == "SCALAR") return 1;
  if (type == "VEC2") return 2;
  if (type == "VEC3") return 3;
  if (type == "VEC4" || type == "MAT2") return 4;
  if (type == "MAT3") return 9;
  if (type == "MAT4") return 16;
  throw Invalid{};
}

// These are glTF's component type codes: signed and unsigned bytes, signed and unsigned shorts,
// then unsigned int and float. The gap at 5124 is deliberate in glTF, so that code throws.
std::uint64_t component_bytes(std::uint64_t component_type) {
  switch (component_type) {
    case 5120:
    case 5121:
      return 1;
    case 5122:
    case 5123:
      return 2;
    case 5125:
    case 5126:
      return 4;
    default:
      throw Invalid{};
  }
}

// True means the result did not fit and out holds a wrapped value. Sizes in the document can be
// near 2^64: an offset of 2^64 - 1 plus a length of 2 wraps to 1, which would pass a plain end
// check.
bool add_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return __builtin_add_overflow(a, b, &out); }
bool mul_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return __builtin_mul_overflow(a, b, &out); }

// Both members are views into the caller's bytes, which must outlive the container. An unset bin
// means no BIN chunk, which differs from an empty one.
struct Container {
  std::string_view json;
  std::optional<std::span<const std::uint8_t>> bin;
};

// Header, JSON chunk first, an optional BIN chunk second, nothing after.
std::optional<Container> read_container(std::span<const std::uint8_t> bytes) {
  // The size test runs first so that the header reads at offsets 4 and 8 stay in range.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "glTF", 4) != 0) return std::nullopt;
  // The declared total must equal the real size, so a file cut short or with bytes appended fails
  // here.
  if (le32(bytes, 4) != 2 || le32(bytes, 8) != bytes.size()) return std::nullopt;
  Container container;
  std::size_t at = 12;
  int chunk = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 8) return std::nullopt;
    const std::uint32_t length = le32(bytes, at);
    const std::uint32_t type = le32(bytes, at + 4);
    at += 8;
    // Comparing with the bytes left, not adding length to at, avoids wraparound. Since at stays
    // within the size, the subtraction cannot go below zero.
    if (length > bytes.size() - at) return std::nullopt;
    const auto data = bytes.subspan(at, length);
    if (chunk == 0) {
      if (type != kJsonChunk) return std::nullopt;
      container.json = std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
    } else if (chunk == 1 && type == kBinChunk) {
      container.bin = data;
    } else if (type == kJsonChunk || type == kBinChunk) {
      return std::nullopt;  // a second JSON or BIN chunk
    }
    // A chunk of another type after the JSON is stepped over but still takes a position, so a BIN
    // chunk following it in third place is refused.
    at += length;
    ++chunk;
  }
  if (chunk == 0) return std::nullopt;
  return container;
}

// Returns normally when the document holds and throws otherwise. References are checked across the
// whole document first; the walk from the default scene then relies on them.
void check_document(const Json& doc, const Container& container, const std::optional<std::vector<std::string>>& parts) {
  const Json* asset = member(doc, "asset");
  if (!asset || !asset->is_object()) throw Invalid{};
  const Json* version = member(*asset, "version");
  // The dot is part of the test: "2.0" passes, while "2" and "20.0" fail.
  if (!version || !version->is_string() || !version->get<std::string>().starts_with("2.")) throw Invalid{};

  const Json& buffers = array_of(doc, "buffers");
  if (!container.bin || buffers.size() != 1 || member(buffers[0], "uri")) throw Invalid{};
  const std::uint64_t buffer_length = required_unsigned(buffers[0], "byteLength");
  // The chunk may be longer than the buffer, since glTF pads chunks to four bytes: a 10-byte
  // buffer arrives in a 12-byte chunk. Views are bounded by the declared length, not by the padded
  // one.
  if (container.bin->size() < buffer_length) throw Invalid{};

  const Json& views = array_of(doc, "bufferViews");
  for (const Json& view : views) {
    // Called for its throw alone; with a single buffer, index 0 is the one value that passes.
    index_into(view, "buffer", buffers, true);
    std::uint64_t end = 0;
    if (add_overflows(optional_unsigned(view, "byteOffset").value_or(0), required_unsigned(view, "byteLength"), end) ||
        end > buffer_length) {
      throw Invalid{};
    }
    if (auto stride = optional_unsigned(view, "byteStride"); stride && (*stride < 4 || *stride > 252)) throw Invalid{};
  }

  for (const Json& image : array_of(doc, "images")) {
    if (member(image, "uri")) throw Invalid{};
    index_into(image, "bufferView", views, true);
    const Json* mime = member(image, "mimeType");
    if (!mime || !mime->is_string()) throw Invalid{};
  }

  const Json& accessors = array_of(doc, "accessors");
  for (const Json& accessor : accessors) {
    if (!member(accessor, "bufferView")) throw Invalid{};  // sparse-only data is refused
    const Json& view = views[index_into(accessor, "bufferView", views, true)];
    const std::uint64_t count = required_unsigned(accessor, "count");
    const Json* type = member(accessor, "type");
    if (count < 1 || !type || !type->is_string()) throw Invalid{};
    // A VEC3 of floats gives 3 * 4 = 12 bytes. The largest product is 16 * 4 = 64, so this
    // multiplication needs no overflow check.
    const std::uint64_t element = components_of(type->get<std::string>()) *
                                  component_bytes(required_unsigned(accessor, "componentType"));
    // Zero can stand for an absent stride because the views loop has already refused an explicit
    // stride below 4.
    const std::uint64_t stride = optional_unsigned(view, "byteStride").value_or(0);
    std::uint64_t span = 0;
    std::uint64_t end = 0;
    // The last element need not fill its stride, so the span is count - 1 strides plus one
    // element. With count 3, stride 16 and element 12 it is 44 bytes, and from offset 4 it ends at
    // 48. The earlier count test keeps count - 1 from wrapping.
    if (mul_overflows(count - 1, stride != 0 ? stride : element, span) ||
        add_overflows(span, element, span) ||
        add_overflows(optional_unsigned(accessor, "byteOffset").value_or(0), span, end) ||
        end > required_unsigned(view, "byteLength")) {
      throw Invalid{};
    }
  }

  const Json& meshes = array_of(doc, "meshes");
  const Json& nodes = array_of(doc, "nodes");
  for (const Json& node : nodes) {
    index_into(node, "mesh", meshes, false);
    for (const Json& child : array_of(node, "children")) {
      // Covers unreachable nodes too, and lets the walk below index nodes and seen without another
      // range check.
      if (unsigned_of(child) >= nodes.size()) throw Invalid{};
    }
  }
  const Json& scenes = array_of(doc, "scenes");
  for (const Json& scene : scenes) {
    for (const Json& root : array_of(scene, "nodes")) {
      if (unsigned_of(root) >= nodes.size()) throw Invalid{};
    }
  }
  const Json& scene = scenes[index_into(doc, "scene", scenes, true)];

  // Depth-first from the default scene's roots; a node met twice (a cycle,
  // or one shared between parents) fails.
  std::vector<std::uint64_t> stack;
  for (const Json& root : array_of(scene, "nodes")) stack.push_back(unsigned_of(root));
  std::vector<bool> seen(nodes.size(), false);
  std::unordered_set<std::string> mesh_names;
  while (!stack.empty()) {
    const std::uint64_t index = stack.back();
    stack.pop_back();
    // Also what ends the walk on a cycle: with root 0, child 1 and 1 pointing back to 0, the third
    // pop finds 0 already seen.
    if (seen[index]) throw Invalid{};
    seen[index] = true;
    const Json& node = nodes[index];
    for (const Json& child : array_of(node, "children")) stack.push_back(unsigned_of(child));
    const std::uint64_t mesh_index = index_into(node, "mesh", meshes, false);
    // A node without a mesh adds no name, but its children are already on the stack and are still
    // visited.
    if (mesh_index == std::numeric_limits<std::uint64_t>::max()) continue;
    const Json& primitives = array_of(meshes[mesh_index], "primitives");
    if (primitives.empty()) throw Invalid{};
    for (const Json& primitive : primitives) {
      if (optional_unsigned(primitive, "mode").value_or(kTriangles) != kTriangles) throw Invalid{};
      const Json* attributes = member(primitive, "attributes");
      if (!attributes || !attributes->is_object()) throw Invalid{};
      const Json& position = accessors[index_into(*attributes, "POSITION", accessors, true)];
      const Json* type = member(position, "type");
      // Three positions are the least that can form a triangle.
      if (!type || *type != "VEC3" || required_unsigned(position, "count") < 3) throw Invalid{};
      if (primitive.contains("indices")) index_into(primitive, "indices", accessors, true);
    }
    const Json* name = member(node, "name");
    if (name && !name->is_string()) throw Invalid{};
    // An unnamed mesh node is recorded under an empty name, so the emptiness test below still
    // counts its geometry.
    mesh_names.insert(name ? name->get<std::string>() : std::string());
  }
  if (mesh_names.empty()) throw Invalid{};
  if (parts) {
    // Extra mesh nodes are allowed, and a name repeated in the list is satisfied by one node.
    for (const std::string& part : *parts) {
      if (!mesh_names.contains(part)) throw Invalid{};
    }
  }
}

}  // namespace

core::Result<void> check_vuzer_glb(std::span<const std::uint8_t> bytes,
                                   const std::optional<std::vector<std::string>>& part_names) {
  const auto incomplete = [] { return core::fail(std::string(kGlbIncompleteText)); };
  const auto container = read_container(bytes);
  if (!container) return incomplete();
  const std::size_t memory = std::max(kJsonMemoryFloor, container->json.size() * kJsonMemoryFactor);
  auto document = core::parse_json_within(container->json, memory);
  if (!document || !document->is_object()) return incomplete();
  try {
    check_document(*document, *container, part_names);
  } catch (const Invalid&) {
    // Other standard exceptions from the walk, such as a failed allocation, become the same
    // refusal and do not reach the caller.
    return incomplete();
  } catch (const std::exception&) {
    return incomplete();
  }
  return {};
}

core::Result<void> check_vuzer_preview_png(std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::uint8_t, 12> kTail = {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  const auto incomplete = [] { return core::fail(std::string(kPngIncompleteText)); };
  // The size test must come first: stepping back twelve bytes from the end of a shorter span would
  // leave it.
  if (bytes.size() <= 11 || !std::equal(kTail.begin(), kTail.end(), bytes.end() - kTail.size())) return incomplete();
  // Signature, then the 13-byte header chunk with a matching CRC.
  if (bytes.size() < 8 + 25 || !std::equal(kSignature.begin(), kSignature.end(), bytes.begin())) return incomplete();
  if (be32(bytes, 8) != 13 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) return incomplete();
  // The CRC covers the chunk's type and data, 4 + 13 = 17 bytes from offset 12, so the stored
  // value starts at offset 29. The fields below are read after it has matched.
  const auto crc = ::crc32(::crc32(0, nullptr, 0), bytes.data() + 12, 17);
  if (crc != be32(bytes, 29)) return incomplete();
  const std::uint32_t width = be32(bytes, 16);
  const std::uint32_t height = be32(bytes, 20);
  const std::uint8_t depth = bytes[24];
  const std::uint8_t color = bytes[25];
  const bool known_form = (color == 0 || color == 2 || color == 3 || color == 4 || color == 6) &&
                          (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16);
  if (!known_form || width != kPreviewSide || height != kPreviewSide) return incomplete();
  return {};
}

}  // namespace velmora::vuzer
