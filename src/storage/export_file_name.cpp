/*
 * Cleans a title for export: the shared character cleaner replaces, drops and cuts first, then the
 * ends are trimmed.
 */
#include "storage/export_file_name.hpp"

#include "core/text.hpp"
#include "storage/file_names.hpp"

namespace velmora::storage {

std::string sanitize_export_file_name(std::string_view text, std::string_view fallback) {
  const std::string cleaned = clean_file_name_characters(text, kMaxExportNameChars);
  // This view points into `cleaned`, hence the copy on return.
  std::string_view name = core::trim_unicode(cleaned);
  while (name.starts_with('.')) name.remove_prefix(1);
  while (name.ends_with('.')) name.remove_suffix(1);
  return name.empty() ? std::string(fallback) : std::string(name);
}

}  // namespace velmora::storage
