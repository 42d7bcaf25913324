/*
 * Creates a conversation's output files: it makes the id, finds the folder and hands a caller's
 * filler to the storage writer, then sorts a failure into filling or file handling.
 * conversation_folder only names the conversation's folder, so a caller must create it before
 * calling write_new_generated_file.
 */
#include "presentation/graphics/generated_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "conversations/generated_names.hpp"
#include "conversations/output_folders.hpp"
#include "core/json/encode.hpp"
#include "storage/atomic_write.hpp"

namespace velmora::presentation::graphics {

std::string generated_file_id(std::string_view prefix, const GeneratedFileEnv& env) {
  return std::string(prefix) + conversations::new_generated_file_stamp(env.clock, env.random);
}

core::Json created_file_json(const CreatedFile& file) { return core::encode_json(file); }

std::expected<std::filesystem::path, NewFileFailure> write_new_generated_file(const std::filesystem::path& target,
                                                                              const NewFileFiller& fill,
                                                                              const platform::KeptFromChildren& kept,
                                                                              core::Random& random) {
  // The writer returns one kind of error, so the filler's own error is noted on its way through;
  // if this is set, the failure came from the filler.
  std::optional<std::string> fill_failure;
  auto written = storage::write_generated_file_atomically(
      target,
      [&](int fd) -> core::Result<void> {
        auto filled = fill(fd);
        if (!filled) fill_failure = filled.error();
        return filled;
      },
      random, kept);
  if (written) return std::move(*written);
  if (fill_failure) return std::unexpected(NewFileFailure{std::move(*fill_failure), true});
  return std::unexpected(NewFileFailure{std::move(written.error()), false});
}

core::Result<std::filesystem::path> conversation_folder(const GeneratedFileEnv& env, std::string_view conversation_id) {
  // A missing data folder was kept as an error in env and surfaces only here.
  VELMORA_TRY(env.app_data_dir);
  auto root = conversations::conversation_output_dir(*env.app_data_dir, env.kept, env.random);
  VELMORA_TRY(root);
  return *root / conversations::output_scope_dir(conversation_id);
}

core::Result<void> write_all_to_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than offered: if 4 of 10 are taken, the loop goes on with the
    // other 6.
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      // A signal arrived before a byte was written, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return core::fail(std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

}  // namespace velmora::presentation::graphics
