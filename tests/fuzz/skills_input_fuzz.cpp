// libFuzzer target: what the skills read from GitHub. The first byte picks
// the reader: the smart-HTTP ref advertisement, a REST tree answer (parsed,
// its skill directories found and each one's file list checked), a source
// archive, or a SKILL.md (front matter and classification). Any crash, leak
// or undefined behaviour is a finding; a listed file must pass the path rule.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/parse.hpp"
#include "skills/ref_advertisement.hpp"
#include "skills/skill_checks.hpp"
#include "skills/source_archive.hpp"
#include "skills/tree_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  namespace skills = velmora::skills;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      const auto refs = skills::read_ref_advertisement(input);
      if (refs)
        for (const auto& [name, object] : refs->refs)
          if (!skills::require_pinned_commit(object)) std::abort();
      break;
    }
    case 1: {
      auto value = velmora::core::parse_json(input);
      if (!value || !value->is_object()) break;
      const auto tree = value->find("tree");
      if (tree == value->end() || !tree->is_array()) break;
      const auto& entries = tree->get_ref<const velmora::core::Json::array_t&>();
      for (const std::string& directory : skills::skill_directories_in_tree(entries, "")) {
        std::uint64_t total = 0;
        const auto files = skills::list_candidate_files(entries, directory, total);
        if (!files) continue;
        for (const auto& file : *files)
          if (!skills::check_package_path(file.path)) std::abort();
      }
      break;
    }
    case 2: {
      std::atomic<bool> cancelled = false;
      const auto tree = skills::read_skill_zip_directory(input, std::string(40, '0'), "", cancelled);
      (void)tree;
      break;
    }
    default: {
      const auto front = skills::parse_skill_front_matter(input, "fallback");
      if (front.description.size() > 4 * 1000) std::abort();
      (void)skills::check_skill_compatibility(input, {});
      (void)skills::search_terms(input);
      break;
    }
  }
  return 0;
}
