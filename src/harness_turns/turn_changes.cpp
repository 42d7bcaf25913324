/*
 * Finds the folder that holds one turn's change records, reads a single record from it and clears
 * copies left beside the records. The request's folder lies inside the conversation's, so a
 * refusal of the outer path ends the inner one too. A missing record and a failed read come back
 * differently, so callers can tell "nothing recorded" from "unreadable".
 */
#include "harness_turns/turn_changes.hpp"

#include "conversations/turn_review_dir.hpp"
#include "core/json/parse.hpp"
#include "harness_turns/request_ids.hpp"
#include "harness_turns/turn_texts.hpp"
#include "platform/os_error.hpp"
#include "storage/file_io.hpp"

namespace velmora::harness_turns {

core::Result<std::filesystem::path> turn_review_dir(const std::filesystem::path& data_folder,
                                                    std::string_view conversation_id) {
  if (data_folder.empty()) return core::fail(std::string(kAdmissionUnconfirmedText));
  return conversations::turn_review_dir_in(data_folder, conversation_id);
}

core::Result<std::filesystem::path> turn_review_location(const std::filesystem::path& data_folder,
                                                         std::string_view conversation_id,
                                                         std::string_view request_id) {
  auto folder = turn_review_dir(data_folder, conversation_id);
  if (!folder) return folder;
  // The id is hashed, so separators or dots in it never shape the path.
  return *folder / core::to_hex_lower(text_digest(request_id));
}

void remove_start_copies(const std::filesystem::path& folder) {
  std::error_code error;
  // A folder that cannot be opened sets error and the loop body never runs. Removal has its own
  // error code, so one copy that cannot be removed does not end the sweep.
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (!entry->path().filename().string().starts_with(kStartCopyPrefix)) continue;
    std::error_code ignored;
    std::filesystem::remove(entry->path(), ignored);  // a link goes, never what it names
  }
}

core::Result<core::Json> read_turn_change(const std::filesystem::path& folder, std::optional<std::uint8_t> index,
                                          const platform::KeptFromChildren& kept) {
  const auto file = folder / (index ? std::to_string(*index) + ".json" : std::string("summary.json"));
  auto bytes = storage::read_file_bytes(file, kept);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return core::Json();
    return core::fail(platform::os_error_text(bytes.error()));
  }
  auto parsed = core::parse_json(*bytes);
  if (!parsed) return core::fail(std::string(kChangeRecordText));
  return std::move(*parsed);
}

}  // namespace velmora::harness_turns
