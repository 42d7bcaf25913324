// Rewrites one store again and again until it is killed, so a test can stop
// it at any instant and check what a reader then finds. Each value written
// is a complete, recognisable generation (see store_generation in the test).
//
//   storage_store_writer <json|durable|items|in-place> <target or app-data dir> <bytes>
//
// Prints "ready" once the first generation is in place, then one line per
// generation written. "in-place" truncates and rewrites the target directly,
// as a store must never be written: the kill test uses it to show that its
// kills do land in the middle of writes.
#include <cstdio>
#include <iostream>
#include <string>

#include "core/json/json.hpp"
#include "core/random.hpp"
#include "storage/atomic_write.hpp"
#include "storage/legacy_items.hpp"
#include "storage/result_directories.hpp"
#include "platform/kept_from_children.hpp"

namespace {

// A JSON array of `size` bytes or a little more, tagged with its generation.
velmora::core::Json generation_value(int generation, std::size_t size) {
  velmora::core::Json value = velmora::core::Json::array();
  value.push_back(generation);
  value.push_back(std::string(size, static_cast<char>('a' + generation % 26)));
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: storage_store_writer <json|durable|items|in-place> <target> <bytes>\n";
    return 2;
  }
  const std::string mode = argv[1];
  const std::filesystem::path target = argv[2];
  const std::size_t size = std::stoul(argv[3]);
  // Made once, so the in-place writer spends its time writing.
  const std::string in_place_text = velmora::core::write_json(generation_value(0, size));
  // A writer that starts no child keeps nothing from one.
  const velmora::platform::KeptFromChildren nothing_kept;
  for (int generation = 0;; ++generation) {
    const auto value = generation_value(generation, size);
    velmora::core::Result<void> written;
    if (mode == "json") {
      written = velmora::storage::write_json_atomically(target, value, nothing_kept);
    } else if (mode == "durable") {
      written = velmora::storage::write_result_directories_file(target, velmora::core::write_json(value), nothing_kept,
                                                                velmora::core::os_random());
    } else if (mode == "in-place") {
      std::FILE* file = std::fopen(target.c_str(), "w");
      if (!file) return 1;
      std::fwrite(in_place_text.data(), 1, in_place_text.size(), file);
      std::fclose(file);
    } else if (mode == "items") {
      written = velmora::storage::save_items(target, value);
    } else {
      std::cerr << "unknown mode " << mode << "\n";
      return 2;
    }
    if (!written) {
      std::cerr << written.error() << "\n";
      return 1;
    }
    std::cout << (generation == 0 ? "ready" : std::to_string(generation)) << std::endl;
  }
}
