#pragma once
// Bounded access to a DOCX or PPTX package: the archive is opened under a
// file-size and an entry-count limit, and every part read draws on two
// budgets (compressed bytes up to the file's size, 64 MiB uncompressed), so
// that however the entries share or repeat data, one attachment cannot make
// the readers decode more than that.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/zip_reader.hpp"
#include "core/result.hpp"
#include "platform/durable_files.hpp"

namespace velmora::attachments::office {

inline constexpr std::uint64_t kOfficeMaxFileBytes = 33'554'432;
inline constexpr std::size_t kOfficeMaxEntries = 8192;
inline constexpr std::uint64_t kOfficeMaxPartBytes = 33'554'432;
inline constexpr std::uint64_t kOfficeUncompressedBudget = 67'108'864;
inline constexpr std::size_t kOfficeMaxPartName = 1024;

class OfficePackage {
 public:
  // Takes ownership of the open attachment file.
  static core::Result<OfficePackage> open(platform::UniqueFd file);

  bool has_part(std::string_view name) const { return zip_->find(name) != nullptr; }
  // One part, within the budgets; both budgets fall by the part's sizes.
  core::Result<std::string> read_part(std::string_view name);
  // The main part named by "_rels/.rels", or `default_name` without it.
  core::Result<std::string> find_main_part(std::string_view default_name);

  std::uint64_t compressed_budget() const { return compressed_budget_; }
  std::uint64_t uncompressed_budget() const { return uncompressed_budget_; }

 private:
  OfficePackage() = default;
  platform::UniqueFd file_;
  std::unique_ptr<archive::FileSource> source_;
  std::optional<archive::ZipReader> zip_;
  std::uint64_t compressed_budget_ = 0;
  std::uint64_t uncompressed_budget_ = kOfficeUncompressedBudget;
};

// A target written inside the package, resolved against the part that holds
// it (an empty base is the package root); "Office 附件的内部部件索引缺失或无效"
// for anything that could leave the package or is malformed.
core::Result<std::string> resolve_office_part_path(std::string_view base, std::string_view target);

// "ppt/presentation.xml" gives "ppt/_rels/presentation.xml.rels".
std::string relationship_part_name(std::string_view part);

}  // namespace velmora::attachments::office
