#pragma once
// What the graphics commands share about the files they create for a
// conversation: the file id, the created-file entry of their answer, and the
// one way a new file is written (complete or not at all, never over another).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "conversations/created_file.hpp"
#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::presentation::graphics {

// Where the commands take the root of generated files, the time and the
// random part of file ids from; tests give their own. The data folder is an
// error when the application has none, reported where the folder is needed.
struct GeneratedFileEnv {
  core::Result<std::filesystem::path> app_data_dir;
  const core::Clock& clock;
  core::Random& random;
  // The process tree's: a result folder the user chose is written only
  // outside what it holds.
  const platform::KeptFromChildren& kept;
};

// `prefix` ("file-", "prototype-"), the time in milliseconds since the Unix
// epoch, "-", a fresh random 32-bit number as 8 lower-case hex digits.
std::string generated_file_id(std::string_view prefix, const GeneratedFileEnv& env);

// One entry of the `files` list the file-making commands answer with.
using conversations::CreatedFile;

// Its JSON form (the record's).
core::Json created_file_json(const CreatedFile& file);

// Fills the new file through its descriptor; its error text is kept apart
// from the writer's own, so callers can word the two differently.
using NewFileFiller = std::function<core::Result<void>(int fd)>;

struct NewFileFailure {
  std::string text;
  bool while_filling = false;  // the filler failed (else: creating or moving the file)
};

// Writes a new file at `target` in its existing folder with the generated
// file writer of src/storage: flushed, moved in without replacing anything
// (a taken name gets a free one), never among what `kept` holds. Returns
// the path written.
std::expected<std::filesystem::path, NewFileFailure> write_new_generated_file(const std::filesystem::path& target,
                                                                              const NewFileFiller& fill,
                                                                              const platform::KeptFromChildren& kept,
                                                                              core::Random& random);

// The root of generated chat files joined with the conversation's folder.
core::Result<std::filesystem::path> conversation_folder(const GeneratedFileEnv& env, std::string_view conversation_id);

// Writes all of `bytes` to `fd`; the system's text on failure.
core::Result<void> write_all_to_fd(int fd, std::string_view bytes);

}  // namespace velmora::presentation::graphics
