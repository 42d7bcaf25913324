/*
 * Lets a folder move arrive with its keys in either spelling. The decoder in the header passes the
 * raw JSON through the key renaming, reads the result as a MoveFoldersWire and turns that into
 * options. Encoding goes back through the same wire record, so it writes camelCase keys only.
 */
#include "library/asset_records.hpp"

#include <array>
#include <utility>

namespace velmora::library {

namespace {

struct KeyAlias {
  std::string_view camel;
  std::string_view snake;
};

constexpr std::array<KeyAlias, 5> kMoveFoldersKeys = {{
    {"folderIds", "folder_ids"},
    {"newParentId", "new_parent_id"},
    {"libraryId", "library_id"},
    {"insertPosition", "insert_position"},
    {"sortOrder", "sort_order"},
}};

}  // namespace

core::Result<core::Json> move_folders_keys_to_camel_case(core::Json value) {
  // An array of values in field order has no keys to rename and goes on to the record reader as it
  // came.
  if (!value.is_object()) return value;
  core::Json renamed = core::Json::object();
  for (auto& [key, member] : value.items()) {
    std::string name = key;
    for (const KeyAlias& alias : kMoveFoldersKeys) {
      if (name == alias.snake) name = alias.camel;
    }
    // With both "folder_ids" and "folderIds" sent, the second one finds the name taken and the
    // whole call fails.
    if (renamed.contains(name)) return core::fail("duplicate field `" + name + "`");
    renamed[name] = std::move(member);
  }
  return renamed;
}

MoveFoldersOptions move_folders_from_wire(MoveFoldersWire wire) {
  MoveFoldersOptions options;
  options.folder_ids = wire.folder_ids ? std::move(*wire.folder_ids) : std::vector<std::string>{};
  options.new_parent_id = std::move(wire.new_parent_id);
  options.library_id = std::move(wire.library_id);
  options.insert_position = wire.insert_position;
  options.sort_order = wire.sort_order;
  return options;
}

}  // namespace velmora::library

namespace velmora::core {

Json JsonCodec<library::MoveFoldersOptions>::encode(const library::MoveFoldersOptions& value) {
  library::MoveFoldersWire wire{value.folder_ids, value.new_parent_id, value.library_id, value.insert_position,
                                value.sort_order};
  return encode_json(wire);
}

}  // namespace velmora::core
