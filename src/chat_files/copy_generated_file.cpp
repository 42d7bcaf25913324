/*
 * Decides whether a file belongs to a conversation and, if it does, copies it to the place the
 * user chose. The source is first resolved to its canonical path, and its position under the
 * office folder or a result root is tried as proof. Failing that, a file lying directly in the
 * conversation's own folder can still pass if a recorded tool call names it. The source is then
 * opened once, and that one descriptor serves the type check, the secret check and the copy. No
 * temporary file is made until the checks and the destination's validation have passed.
 */
#include "chat_files/copy_generated_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "conversations/conversation_id.hpp"
#include "conversations/generated_names.hpp"
#include "conversations/output_folders.hpp"
#include "core/json/parse.hpp"
#include "core/text.hpp"
#include "library/library_database.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "storage/atomic_write.hpp"
#include "storage/export_file_name.hpp"
#include "storage/result_directories.hpp"
#include "storage/save_as_target.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::chat_files {
namespace {

constexpr std::string_view kNotThisConversationText = "只能另存当前对话生成的文件。";
constexpr std::string_view kNotAPlainFileText = "预览仅支持当前会话中已生成的文件或所绑定项目内的普通文件";

std::vector<std::string> components(const std::filesystem::path& relative) {
  std::vector<std::string> parts;
  for (const auto& part : relative) {
    const std::string text = part.string();
    if (core::is_valid_utf8(text)) parts.push_back(text);
  }
  return parts;
}

// The relative path when `path` lies inside `root` (both canonical).
std::optional<std::filesystem::path> inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Whole components are compared, not text, so /data/out2/a is not taken to lie inside /data/out.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return std::nullopt;
  }
  // The root itself does not count as lying inside, so the relative path returned has at least one
  // component.
  if (p == path.end()) return std::nullopt;
  std::filesystem::path relative;
  for (; p != path.end(); ++p) relative /= *p;
  return relative;
}

// Both sides of the recorded-path comparison go through this, so a/b.txt and a\b.txt match. The
// result serves for comparing and is not opened as a path.
std::string backslashed(std::string text) {
  std::ranges::replace(text, '/', '\\');
  return text;
}

// Reads the results of the conversation's completed file-making calls and looks for the path in
// their files arrays. The path is compared as the caller wrote it, not in canonical form, so apart
// from the slash direction the two spellings must agree.
core::Result<bool> recorded_for_conversation(const CopyEnv& env, std::string_view conversation_id,
                                             const std::string& source_text) {
  auto db = library::open_library_db(library::LibraryEnv{env.app_data_dir, env.kept, nullptr, {}});
  VELMORA_TRY(db);
  auto statement = db->prepare(
      "SELECT t.result_json FROM chat_messages m JOIN chat_tool_calls t ON t.message_id = m.id "
      "WHERE m.conversation_id = ?1 AND m.role = 'assistant' AND t.status = 'completed' "
      "AND t.tool_name IN ('create_file', 'create_ui_prototype', 'create_layered_psd')");
  VELMORA_TRY(statement);
  if (auto bound = statement->bind_all(conversation_id); !bound) return core::fail(bound.error());
  const std::string wanted = backslashed(core::utf8_lossy(source_text));
  bool found = false;
  auto read = statement->for_each_row([&](const sqlite::Row& row) -> core::Result<bool> {
    const auto text = row.optional_text(0);
    VELMORA_TRY(text);
    // A row without a result, with unreadable JSON or without a files array proves nothing and is
    // passed over; one bad record must not hide a match in a later row.
    if (!*text) return true;
    const auto value = core::parse_json(**text);
    if (!value || !value->is_object()) return true;
    const auto files = value->find("files");
    if (files == value->end() || !files->is_array()) return true;
    for (const auto& file : *files) {
      const auto path = file.is_object() ? file.find("path") : file.end();
      if (path != file.end() && path->is_string() && backslashed(path->get<std::string>()) == wanted) {
        found = true;
        return false;
      }
    }
    return true;
  });
  VELMORA_TRY(read);
  return found;
}

// Canonicalizing needs an existing path, so a missing one gives nullopt and the caller decides
// what that means.
std::optional<std::filesystem::path> canonical_or_none(const std::filesystem::path& path) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return canonical;
}

core::Result<void> copy_into_place(int source, const std::filesystem::path& target,
                                   const platform::KeptFromChildren& kept, core::Random& random) {
  // The temporary file is made in the destination's own folder because a rename cannot cross file
  // systems.
  auto temp = platform::create_temp_file(target.parent_path(), random, kept);
  VELMORA_TRY(temp);
  // Every failure after the temporary file exists must leave through here, or the partial copy
  // would stay in the user's folder.
  const auto fail_copy = [&](const std::string& text) {
    std::error_code ignored;
    std::filesystem::remove(temp->path, ignored);
    return core::fail("另存文件失败：" + text);
  };
  // The copy has to begin at byte 0, whatever offset earlier work on this descriptor left behind.
  if (::lseek(source, 0, SEEK_SET) < 0) return fail_copy(platform::os_error_text(errno));
  if (auto copied = storage::copy_file_contents(source, temp->fd.get(), kept); !copied)
    return fail_copy(copied.error());
  // Flush and close come before the move, so a write error that shows up late still leaves the old
  // destination untouched.
  if (auto synced = platform::sync_file(temp->fd.get()); !synced) return fail_copy(synced.error());
  if (auto closed = temp->fd.close(); !closed) return fail_copy(closed.error());
  if (const auto moved = platform::move_twin_replacing(*temp, target)) return fail_copy(platform::os_error_text(moved));
  return {};
}

}  // namespace

// The number of components and the first one pick the shape, and the conversation must then match
// by its hash or its plain id. A path starting with office is settled in its own branch and never
// reaches the later ones.
bool belongs_by_layout(const std::vector<std::string>& relative, std::string_view conversation_id) {
  using conversations::strip_generated_file_id_prefix;
  const std::string hash = conversations::conversation_hash(conversation_id);
  const std::size_t n = relative.size();
  if (n == 3 && relative[0] == conversations::kHashedScopeFolder) {
    return relative[1] == hash && strip_generated_file_id_prefix(relative[2]);
  }
  if (n >= 1 && relative[0] == "office") {
    // For office, hash, a, b the first two components are checked here and a, b go to the artifact
    // check, so at least two must follow the hash.
    return n >= 4 && relative[1] == hash &&
           conversations::is_office_artifact_path({relative.begin() + 2, relative.end()});
  }
  // A file directly in the conversation's folder also needs the generated id prefix; a name
  // without it has to be proved by the recorded calls instead.
  if (n == 2) return relative[0] == conversation_id && strip_generated_file_id_prefix(relative[1]);
  if (n == 5 && relative[0] == "vuzer") {
    const std::string& file = relative[4];
    return relative[1] == hash && relative[2].starts_with("model-") && relative[3].starts_with("rev-") &&
           (file == "preview.png" || file == "scene.vuzer" || file == "scene.glb");
  }
  if (n >= 3) {
    // The file sits one or two folders below rhino, so three components are too few and six too
    // many.
    if (relative[0] != conversation_id || relative[1] != "rhino" || (n != 4 && n != 5)) return false;
    const std::string& file = relative.back();
    // The size test refuses a bare .3dm, which has no stem. The name working.3dm is refused in any
    // letter case.
    return file.size() > 4 && core::equals_ignore_ascii_case(std::string_view(file).substr(file.size() - 4), ".3dm") &&
           !core::equals_ignore_ascii_case(file, "working.3dm");
  }
  return false;
}

core::Result<std::string> copy_generated_file(const CopyEnv& env, std::string_view conversation_id,
                                              const std::string& source_path, const std::string& destination_path) {
  auto roots = storage::list_chat_result_dirs(env.app_data_dir, env.kept, *env.random);
  VELMORA_TRY(roots);
  const std::filesystem::path office = env.app_data_dir / "harness" / "local-features" / "office";
  std::error_code error;
  const auto source = std::filesystem::canonical(source_path, error);
  if (error) return core::fail("生成文件不存在：" + platform::os_error_text(error));

  std::vector<std::filesystem::path> canonical_roots;
  for (const auto& root : *roots) {
    if (auto canonical = canonical_or_none(root)) canonical_roots.push_back(std::move(*canonical));
  }
  // If the office folder does not exist, its plain path stands in, as it is needed just for the
  // comparison below.
  const std::filesystem::path canonical_office = canonical_or_none(office).value_or(office);

  bool belongs = false;
  // A source under the office folder is judged by the office shape alone; the result roots are not
  // consulted for it.
  if (auto relative = inside(source, canonical_office)) {
    const auto parts = components(*relative);
    belongs = parts.size() >= 3 && parts[0] == conversations::conversation_hash(conversation_id) &&
              conversations::is_office_artifact_path({parts.begin() + 1, parts.end()});
  } else {
    // Roots may be nested, and the shapes are measured from the innermost one, which gives the
    // shortest remainder. With roots /o and /o/x, the file /o/x/c1/f leaves three components or
    // two, and the two are used.
    std::optional<std::vector<std::string>> best;
    for (const auto& root : canonical_roots) {
      if (auto below = inside(source, root)) {
        auto parts = components(*below);
        if (!best || parts.size() < best->size()) best = std::move(parts);
      }
    }
    belongs = best && belongs_by_layout(*best, conversation_id);
  }

  if (!belongs) {
    // The conversation's folder may carry either of two names, depending on which rule turned the
    // id into a folder name, so both are accepted.
    const std::string by_join = conversations::conversation_folder_name(conversation_id);
    const std::string by_export = storage::sanitize_export_file_name(conversation_id, "conversation");
    bool in_conversation_folder = false;
    for (const auto& root : canonical_roots) {
      for (const auto& name : {by_join, by_export}) {
        in_conversation_folder = in_conversation_folder || source.parent_path() == root / name;
      }
    }
    // The folder test comes before the database is opened, and passing it is not enough: a
    // completed call must also have reported the file.
    if (!in_conversation_folder) return core::fail(std::string(kNotThisConversationText));
    auto recorded = recorded_for_conversation(env, conversation_id, source_path);
    VELMORA_TRY(recorded);
    if (!*recorded) return core::fail(std::string(kNotThisConversationText));
  }

  // Held open to the end, so the file copied is the file checked.
  platform::UniqueFd opened(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  // Type and secrecy are read from the open descriptor, not from the path, so replacing the name
  // in the meantime does not change what was checked.
  if (!opened || ::fstat(opened.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return core::fail(std::string(kNotAPlainFileText));
  }
  if (auto refused = platform::refuse_kept_secret(env.kept, opened.get()); !refused)
    return std::unexpected(refused.error());
  auto target = storage::validate_save_as_target(*roots, std::filesystem::path(destination_path));
  VELMORA_TRY(target);
  // Saving a file onto itself succeeds without copying. A destination that does not exist yet has
  // no canonical path and goes on to the copy.
  if (const auto existing = canonical_or_none(*target); existing && *existing == source) return destination_path;
  auto copied = copy_into_place(opened.get(), *target, env.kept, *env.random);
  VELMORA_TRY(copied);
  return destination_path;
}

}  // namespace velmora::chat_files
