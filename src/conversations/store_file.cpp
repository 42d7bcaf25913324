/*
 * Reads, parses and replaces a whole JSON store file, leaving the meaning of its contents and the
 * locking to the callers.
 */
#include "conversations/store_file.hpp"

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "platform/os_error.hpp"
#include "storage/atomic_write.hpp"
#include "storage/file_io.hpp"

namespace velmora::conversations {

core::Result<std::optional<std::string>> read_store_file(const std::filesystem::path& file,
                                                         const platform::KeptFromChildren& kept) {
  auto bytes = storage::read_file_bytes(file, kept);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  // Other failures, such as denied permission, stay errors, so a caller can tell them from a store
  // not yet written.
  if (bytes.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
  return core::fail(platform::os_error_text(bytes.error()));
}

core::Result<core::Json> parse_store_json(std::string_view bytes) {
  auto strict = core::parse_json(bytes);
  if (strict) return strict;
  // With exceptions turned off, a failed parse comes back as a discarded value.
  auto lenient = core::Json::parse(bytes, nullptr, false);
  if (lenient.is_discarded()) return core::fail(std::move(strict.error()));
  return lenient;
}

core::Result<void> save_store_file(const std::filesystem::path& file, const core::Json& object) {
  auto twin = file;
  // Replaces the extension, not appends: chat-harness-projects.json is written through
  // chat-harness-projects.pending in the same folder.
  twin.replace_extension("pending");
  return storage::replace_file_via(twin, file, core::write_json(object));
}

}  // namespace velmora::conversations
