#pragma once
// One generated asset as the front end sends it, for the benchmarks that
// fill a library: words from the shared vocabulary, one in seven assets
// outside any of the kGeneratedFolders folders.
#include <cstdint>
#include <random>
#include <string>

#include "core/json/json.hpp"
#include "support/vocabulary.hpp"

namespace velmora::bench {

inline constexpr int kGeneratedFolders = 60;

inline core::Json make_generated_asset(int i, std::mt19937& random) {
  const auto word = [&] { return vocabulary()[random() % vocabulary().size()]; };
  core::Json item = core::Json::object();
  const std::string name = word() + "-" + word() + "-" + std::to_string(i) + ".png";
  item["id"] = "asset-" + std::to_string(i);
  item["name"] = name;
  item["type"] = i % 10 == 0 ? "video" : "image";
  item["path"] = "/library/images/" + name;
  item["fileSize"] = 100'000 + static_cast<std::int64_t>(random() % 5'000'000);
  item["width"] = 1920;
  item["height"] = 1080;
  item["createdAt"] = 1'600'000'000'000 + static_cast<std::int64_t>(i) * 60'000;
  if (i % 7 != 0) item["folderId"] = "folder-" + std::to_string(i % kGeneratedFolders);
  item["remark"] = "a " + word() + " next to a " + word();
  item["remarks"] = core::Json::array({"#" + word(), "#" + word()});
  item["sourceUrl"] = "https://example.org/pins/" + std::to_string(i);
  item["isQuickAccess"] = i % 50 == 0;
  item["inspirationProfile"] = {{"aiTags", core::Json::array({{{"name", word()}}, {{"name", word()}}})},
                                {"analysisVersion", 2},
                                {"summary", "a " + word() + " " + word() + " scene"},
                                {"mood", word()}};
  return item;
}

}  // namespace velmora::bench
