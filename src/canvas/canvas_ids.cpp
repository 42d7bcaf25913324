/*
 * Builds ids by joining readable parts with "-" and ending with a hash of a ":"-joined key.
 * Nothing random goes in, so equal arguments give equal ids, and callers must vary the time, seed
 * or position to get distinct ones.
 */
#include "canvas/canvas_ids.hpp"

#include "core/hash.hpp"

namespace velmora::canvas {

std::string make_canvas_id(std::string_view prefix, std::string_view seed, std::int64_t t) {
  const std::string time = std::to_string(t);
  std::string key;
  key.append(prefix).append(":").append(time).append(":").append(seed);
  std::string id;
  id.append(prefix).append("-").append(time).append("-").append(core::stable_hash_bytes(key));
  return id;
}

std::string default_canvas_seed(std::string_view project_id, std::string_view library_id) {
  std::string seed;
  seed.append(project_id).append(":").append(library_id);
  return seed;
}

std::string copied_node_id(std::string_view old_node_id, std::string_view new_canvas_id, std::int64_t copy_time,
                           std::size_t position) {
  std::string key;
  // The position separates nodes that share an old id within one copy. The copy time is not
  // hashed; it appears only in the id's text.
  key.append(old_node_id).append(":").append(new_canvas_id).append(":").append(std::to_string(position));
  std::string id;
  id.append(old_node_id).append("-copy-").append(std::to_string(copy_time)).append("-");
  id.append(core::stable_hash_bytes(key));
  return id;
}

}  // namespace velmora::canvas
