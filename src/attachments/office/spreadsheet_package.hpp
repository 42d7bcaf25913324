#pragma once
// Opens an XLSX or ODS attachment as a ZIP package and bounds it before any
// workbook reader parses it: entry count and sizes, colliding names and, for
// XLSX, a scan of every XML part (encoding, depth, document types, sheet and
// cell counts, coordinates, worksheet relationships).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::attachments::office {

enum class SpreadsheetPackageMode { Xlsx, Ods };

inline constexpr std::size_t kSpreadsheetMaxEntries = 1024;
inline constexpr std::uint64_t kSpreadsheetPackageBudget = 33'554'432;
inline constexpr std::uint64_t kSpreadsheetEntryLimit = 16'777'216;

// XLSX mode: success without data. ODS mode: the bytes of "content.xml", or
// nothing when the package has no such entry.
core::Result<std::optional<std::string>> read_spreadsheet_package(std::string_view bytes,
                                                                  SpreadsheetPackageMode mode);

}  // namespace velmora::attachments::office
