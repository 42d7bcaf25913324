/*
 * Reads, copies and opens 3D model files named by an absolute path. Each of the three operations
 * starts with check_model_file_path and from then on works with the canonical path it returns, so
 * links are resolved before the type is judged. Reading returns whole text within a size limit,
 * copying goes through a temporary twin that replaces the target at the end, and opening starts
 * the system's chooser or a code editor.
 */
#include "attachments/model_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <cerrno>

#include "core/text.hpp"
#include "platform/durable_files.hpp"
#include "platform/executable_lookup.hpp"
#include "platform/opener.hpp"
#include "platform/os_error.hpp"
#include "platform/process_spawn.hpp"
#include "platform/program_names.hpp"
#include "storage/atomic_write.hpp"
#include "storage/file_names.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::attachments {

namespace {

// Entries are lower case because they are compared with lower_extension(); an upper-case entry
// would never match.
constexpr std::array<std::string_view, 19> kModelExtensions = {
    "3dm", "3mf", "blend", "c4d", "fbx", "fcstd", "glb", "gltf", "iges", "igs",
    "obj", "skp", "step", "stl", "stp", "usd", "usda", "usdc", "usdz"};
// Each entry must also stand in kModelExtensions, since the path check runs first and would refuse
// it otherwise.
constexpr std::array<std::string_view, 7> kTextModelExtensions = {"gltf", "iges", "igs", "obj", "step", "stp", "usda"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Links are followed, and an error such as a missing file counts as "no".
bool is_regular_file_followed(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace

core::Result<std::filesystem::path> check_model_file_path(std::string_view path) {
  // The Linux form of the absolute drive path: rooted, and no ':' at all, so
  // no stream, device or URL form can slip through.
  if (!path.starts_with('/') || path.find(':') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return core::fail(std::string(kModelPathText));
  }
  std::error_code error;
  auto canonical = std::filesystem::canonical(std::filesystem::path(path), error);
  if (error) return core::fail(std::string(kModelMissingPrefix) + platform::os_error_text(error));
  // The extension is taken from the resolved file: a link "part.obj" that leads to "notes.txt" is
  // refused, and a folder named "part.obj" fails the second test.
  if (!contains(kModelExtensions, storage::lower_extension(canonical)) || !is_regular_file_followed(canonical)) {
    return core::fail(std::string(kUnsupportedModelText));
  }
  return canonical;
}

core::Result<std::string> read_model_text(std::string_view path, const platform::KeptFromChildren& kept) {
  auto canonical = check_model_file_path(path);
  VELMORA_TRY(canonical);
  if (!contains(kTextModelExtensions, storage::lower_extension(*canonical))) {
    return core::fail(std::string(kModelNotTextText));
  }
  platform::UniqueFd fd(::open(canonical->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return core::fail(platform::os_error_text(errno));
  // The check is made on the open descriptor, so it concerns the very file that is read below,
  // even if the name has since been pointed elsewhere.
  if (auto refused = platform::refuse_kept_secret(kept, fd.get()); !refused) return std::unexpected(refused.error());
  // One byte more than the limit, so a full buffer means "too large" and a file of exactly
  // kModelTextLimit bytes still passes.
  std::string text(kModelTextLimit + 1, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail(platform::os_error_text(errno));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > kModelTextLimit) return core::fail(std::string(kModelTextTooLargeText));
  text.resize(filled);
  // A NUL byte is valid UTF-8, so the test below would let it through; binary content needs this
  // separate check.
  if (text.find('\0') != std::string::npos) return core::fail(std::string(kModelBinaryText));
  if (!core::is_valid_utf8(text)) return core::fail(std::string(kModelNotUtf8Text));
  return text;
}

core::Result<void> save_model_copy(std::string_view path, std::string_view destination,
                                   const SaveTargetCheck& validate_target, const platform::KeptFromChildren& kept,
                                   core::Random& random) {
  auto source = check_model_file_path(path);
  VELMORA_TRY(source);
  // From here on only the path returned by the check is used, not the destination as it was given.
  auto target = validate_target(std::filesystem::path(destination));
  VELMORA_TRY(target);
  std::error_code error;
  // Saving a model onto itself succeeds without writing. A target that does not exist yet makes
  // canonical() fail, and the copy goes ahead.
  if (const auto existing = std::filesystem::canonical(*target, error); !error && existing == *source) return {};
  const auto folder = target->parent_path();
  if (folder.empty() || !folder.is_absolute()) return core::fail(std::string(kCopyTargetInvalidText));
  platform::UniqueFd input(::open(source->c_str(), O_RDONLY | O_CLOEXEC));
  if (!input) return core::fail(platform::os_error_text(errno));
  // The twin is created in the target's own folder, so the final move does not have to cross to
  // another folder.
  auto twin = platform::create_temp_file(folder, random, kept);
  VELMORA_TRY(twin);
  const auto drop_twin = [&] { platform::drop_twin(*twin); };
  if (auto copied = storage::copy_file_contents(input.get(), twin->fd.get(), kept); !copied) {
    drop_twin();
    return core::fail(std::string(kCopyFailedPrefix) + copied.error());
  }
  // Closing can report a write error that came late, so it is done before the move, while the
  // target is still untouched.
  if (auto closed = twin->fd.close(); !closed) {
    drop_twin();
    return core::fail(std::string(kCopyFailedPrefix) + closed.error());
  }
  error = platform::move_twin_replacing(*twin, *target);
  if (error) {
    drop_twin();
    return core::fail(std::string(kSaveFailedPrefix) + platform::os_error_text(error));
  }
  return {};
}

// Fixed install paths win over the search path, and within each the earlier entry wins.
std::optional<std::filesystem::path> find_code_editor(std::string_view search_path,
                                                      std::span<const std::string_view> install_paths) {
  for (const std::string_view fixed : install_paths) {
    if (is_regular_file_followed(fixed)) return std::filesystem::path(fixed);
  }
  std::string_view rest = search_path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::filesystem::path entry(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Empty and relative entries are skipped, so the current folder has no influence:
    // "/usr/bin::bin:/opt/x" leaves "/usr/bin" and "/opt/x" to be tried.
    if (!entry.is_absolute()) continue;
    if (is_regular_file_followed(entry / platform::kCodeEditorLauncher)) return entry / platform::kCodeEditorLauncher;
  }
  return std::nullopt;
}

core::Result<void> open_model_with(platform::ProcessTree& tree, std::string_view path, std::string_view application,
                                   platform::Opener& opener, std::span<const std::string_view> install_paths) {
  auto canonical = check_model_file_path(path);
  VELMORA_TRY(canonical);
  const std::string display = storage::display_path_string(*canonical);
  // An inline command: the system's chooser is started, never waited for.
  if (application == "choose") return opener.start(display);
  if (application != "vscode") return core::fail(std::string(kUnknownOpenWithText));
  const auto editor = find_code_editor(platform::system_program_path(), install_paths);
  if (!editor) return core::fail(std::string(kNoCodeEditorText));
  // The editor is started detached with the canonical path as its one argument; the result tells
  // about the start, not about what the editor does with the file.
  return platform::spawn_detached(tree, *editor, {display});
}

}  // namespace velmora::attachments
