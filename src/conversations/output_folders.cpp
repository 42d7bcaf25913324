/*
 * Chooses the folders for a conversation's generated files and cleans wished file names.
 * conversation_output_dir gives the root, and output_scope_dir gives the relative part to join
 * below it. No function here creates a folder.
 */
#include "conversations/output_folders.hpp"

#include <algorithm>

#include "conversations/conversation_id.hpp"
#include "core/text.hpp"
#include "storage/file_names.hpp"
#include "storage/result_directories.hpp"

namespace velmora::conversations {
namespace {

bool is_scope_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

// Device names that cannot be a folder name on the systems the generated
// files may be copied to; the ids are lower case already.
bool is_reserved_device_name(std::string_view id) {
  using namespace std::string_view_literals;
  for (const std::string_view name : {"con"sv, "prn"sv, "aux"sv, "nul"sv}) {
    if (id == name) return true;
  }
  // "com1" is reserved, "com10" is not, as it has five bytes.
  return id.size() == 4 && (id.starts_with("com") || id.starts_with("lpt")) && id[3] >= '0' && id[3] <= '9';
}

std::string_view strip_dots_at_ends(std::string_view text) {
  while (text.starts_with('.')) text.remove_prefix(1);
  while (text.ends_with('.')) text.remove_suffix(1);
  return text;
}

}  // namespace

core::Result<std::filesystem::path> conversation_output_dir(const std::filesystem::path& app_data_dir,
                                                            const platform::KeptFromChildren& kept,
                                                            core::Random& random) {
  auto choice = storage::generated_result_dir(app_data_dir, kept, random);
  VELMORA_TRY(choice);
  return choice->directory / storage::kChatResultFolder;
}

std::filesystem::path output_scope_dir(std::string_view conversation_id) {
  // Capital letters fail the byte test, so "Abc" is hashed and cannot share a folder with "abc"
  // where file names ignore case. "session-files" is excluded because it is the parent of the
  // hashed folders.
  const bool usable = !conversation_id.empty() && conversation_id.size() <= 80 &&
                      std::ranges::all_of(conversation_id, is_scope_byte) && conversation_id != "vuzer" &&
                      conversation_id != "session-files" && conversation_id != "office" &&
                      !is_reserved_device_name(conversation_id);
  if (usable) return std::filesystem::path(conversation_id);
  return std::filesystem::path(kHashedScopeFolder) / conversation_hash(conversation_id);
}

std::string sanitize_output_file_name(std::string_view name, std::string_view fallback, std::size_t max_chars) {
  // The final component as a path reader sees it: trailing separators are
  // not a component, and ".." is none.
  std::string_view component = name;
  // For "a/report/" the path shrinks to "a/report" and the last component is "report". For "a/.."
  // the last component is refused, so the whole name goes on to the cleaning.
  std::string_view path = name;
  while (path.ends_with('/') || path.ends_with('\\')) path.remove_suffix(1);
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!last.empty() && last != "." && last != ".." && core::is_valid_utf8(last)) component = last;
  const std::string cleaned = storage::clean_file_name_characters(component, max_chars);
  // The second trim catches white space that the dots had covered: ". name" becomes " name", then
  // "name".
  const std::string_view trimmed = core::trim_unicode(strip_dots_at_ends(core::trim_unicode(cleaned)));
  // The fallback is returned as given, neither cleaned nor shortened to max_chars.
  return trimmed.empty() ? std::string(fallback) : std::string(trimmed);
}

// The id is treated like any wished name, so "a/b" gives the same folder name as "b", while
// output_scope_dir would hash it.
std::string conversation_folder_name(std::string_view conversation_id) {
  return sanitize_output_file_name(conversation_id, "conversation", 80);
}

}  // namespace velmora::conversations
