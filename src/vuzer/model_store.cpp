/*
 * Stores numbered model revisions on disk and finds, stages, commits and reads them. A new
 * revision starts from the current one: its source and title go into a staging folder, which
 * StagedVuzerRevision owns until the commit renames it to its final name. Revision 0 stands for
 * "none yet" throughout. The index keeps a revision number outside the result folders, so loading
 * can notice when the folders at hand lack the newest revision. Reading runs the stored scene,
 * preview and text through checks before it returns a record.
 */
#include "vuzer/model_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>

#include "attachments/preview_paths.hpp"
#include "conversations/conversation_id.hpp"
#include "conversations/project_bindings.hpp"
#include "core/bytes.hpp"
#include "core/control_characters.hpp"
#include "core/text.hpp"
#include "platform/durable_files.hpp"
#include "storage/result_directories.hpp"
#include "vuzer/scene_checks.hpp"
#include "vuzer/source_check.hpp"

namespace velmora::vuzer {
namespace {

namespace fs = std::filesystem;

// The id becomes part of a file name: "model-" plus 96 characters plus ".json" is 107 bytes, well
// below the usual limit of 255.
constexpr std::size_t kMaxModelIdChars = 96;
constexpr std::uint64_t kMaxSourceFileBytes = 65'536;
constexpr std::string_view kRevisionPrefix = "rev-";

// The id is joined into paths, so the set has no slash and no dot: an id can't name a parent
// folder or add a path level. Upper case is refused, so two ids can't differ by case alone.
bool is_valid_model_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxModelIdChars && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string system_text(const std::error_code& error) { return error.message(); }

// "rev-" and a canonical decimal (no sign, no leading zero) that fits 32 bits.
std::optional<std::uint32_t> revision_of_name(std::string_view name) {
  if (!name.starts_with(kRevisionPrefix)) return std::nullopt;
  const std::string_view digits = name.substr(kRevisionPrefix.size());
  // "rev-12" gives 12, while "rev-" and "rev-012" give none. Names must be canonical because
  // revision_dir rebuilds them from the number: "rev-012" read as 12 would lead to the folder
  // "rev-12". A lone "0" passes and yields 0, which callers treat as no revision.
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Both tests are needed: the error covers overflow, such as 4294967296, and the end pointer
  // covers trailing text, such as "12a".
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The inverse of revision_of_name; the two must keep the same format.
fs::path revision_dir(const fs::path& model_dir, std::uint32_t revision) {
  return model_dir / (std::string(kRevisionPrefix) + std::to_string(revision));
}

core::Result<fs::path> normalized(const fs::path& path) { return attachments::normalize_preview_path(path.string()); }

// File names on disk may hold arbitrary bytes, but these paths end up in a JSON record, so text
// that is not UTF-8 is refused.
core::Result<std::string> path_text(const fs::path& path) {
  std::string text = path.string();
  if (!core::is_valid_utf8(text)) return core::fail(std::string(conversations::kPathNotUtf8Text));
  return text;
}

// Creates the file and never opens an existing one or follows a link. The result of close() is
// returned too, because a write error may only show up there.
core::Result<void> write_new_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return core::fail(std::error_code(errno, std::generic_category()).message());
  platform::UniqueFd file(fd);
  auto written = platform::write_all(fd, bytes);
  VELMORA_TRY(written);
  return file.close();
}

// Surrounding white space is allowed, so "7" with a line break gives 7. Blank text, "07", "-7",
// "7x" and numbers above 32 bits are errors, not 0, so a damaged index can't pass for a model
// without revisions.
core::Result<std::uint32_t> parse_index(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  const auto last = text.find_last_not_of(" \t\r\n");
  const auto bad = [] { return core::fail(std::string("无法读取模型版本索引")); };
  if (first == std::string_view::npos) return bad();
  const auto digits = text.substr(first, last - first + 1);
  if (digits.size() > 1 && digits.front() == '0') return bad();
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return bad();
  return value;
}

}  // namespace

// The id is checked before it is joined, so callers may pass it unchecked. The conversation id
// goes in only as a hash.
core::Result<fs::path> vuzer_model_dir(const fs::path& base, std::string_view conversation_id, std::string_view model_id) {
  if (!is_valid_model_id(model_id)) return core::fail(std::string(kInvalidModelIdText));
  return base / "vuzer" / conversations::conversation_hash(conversation_id) / ("model-" + std::string(model_id));
}

// Keeps the order of the roots, which decides ties in locate_vuzer_revision. Roots that normalise
// to the same path give one entry, and one root that fails to normalise fails the whole call.
core::Result<std::vector<fs::path>> vuzer_model_dirs(const std::vector<fs::path>& result_roots,
                                                     std::string_view conversation_id, std::string_view model_id) {
  std::vector<fs::path> dirs;
  for (const fs::path& root : result_roots) {
    auto base = normalized(root);
    VELMORA_TRY(base);
    auto dir = vuzer_model_dir(*base, conversation_id, model_id);
    VELMORA_TRY(dir);
    if (std::ranges::find(dirs, *dir) == dirs.end()) dirs.push_back(std::move(*dir));
  }
  return dirs;
}

// Builds on vuzer_model_dir, so the index follows the same id check and layout: the folder name
// "model-gear" becomes the file name "model-gear.json".
core::Result<fs::path> vuzer_revision_index_path(const fs::path& app_data_dir, std::string_view conversation_id,
                                                 std::string_view model_id) {
  auto dir = vuzer_model_dir(app_data_dir / "revision-index", conversation_id, model_id);
  VELMORA_TRY(dir);
  return dir->parent_path() / (dir->filename().string() + ".json");
}

// The folder must exist, as a missing one is an error here; locate_vuzer_revision skips missing
// folders before it calls this. A folder without revisions gives 0.
core::Result<std::uint32_t> highest_vuzer_revision(const fs::path& model_dir) {
  std::error_code error;
  fs::directory_iterator entries(model_dir, error);
  if (error) return core::fail(system_text(error));
  std::uint32_t highest = 0;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return core::fail(system_text(error));
    const auto revision = revision_of_name(it->path().filename().string());
    // The number is compared first, so the file type is looked up only for names that could raise
    // the result. The comparison is numeric: rev-10 beats rev-9.
    if (!revision || *revision <= highest) continue;
    // Only a real folder is a revision: a link, a file or a device is not.
    std::error_code type_error;
    if (it->symlink_status(type_error).type() == fs::file_type::directory) highest = *revision;
  }
  // A failed increment turns the iterator into the end iterator and so ends the loop; without this
  // test a partial listing would count as complete.
  if (error) return core::fail(system_text(error));
  return highest;
}

// With an exact number the first folder holding it wins. Without one all folders are compared: if
// they hold 4, 6 and 6, the second is returned.
core::Result<std::optional<RevisionPlace>> locate_vuzer_revision(const std::vector<fs::path>& dirs,
                                                                 std::optional<std::uint32_t> exact) {
  std::optional<RevisionPlace> best;
  if (exact && *exact == 0) return best;
  for (const fs::path& dir : dirs) {
    std::error_code error;
    const bool exists = fs::exists(dir, error);
    // A missing folder is skipped, but one that can't be examined fails the lookup, since its
    // revisions might be the newest.
    if (error) return core::fail(system_text(error));
    if (!exists) continue;
    auto path = normalized(dir);
    VELMORA_TRY(path);
    auto chain = attachments::resolve_preview_file(path->string(), false);
    VELMORA_TRY(chain);
    std::uint32_t value = 0;
    if (exact) {
      std::error_code type_error;
      // symlink_status does not follow links, so a link named like the revision is passed over. A
      // missing entry or a failed query also moves on to the next folder.
      if (fs::symlink_status(revision_dir(*path, *exact), type_error).type() != fs::file_type::directory) continue;
      value = *exact;
    } else {
      auto highest = highest_vuzer_revision(*path);
      VELMORA_TRY(highest);
      value = *highest;
    }
    if (value == 0) continue;
    // The strict comparison keeps the earlier folder when two hold the same number.
    if (!best || value > best->revision) best = RevisionPlace{*path, value};
    if (exact) break;
  }
  return best;
}

// Combines what the folders hold with what the index remembers. A model without revisions or index
// yields revision 0 and an empty folder path, so callers must test the revision before using the
// folder.
core::Result<RevisionPlace> load_vuzer_current_revision(const std::vector<fs::path>& dirs, const fs::path& index_path) {
  auto latest = locate_vuzer_revision(dirs, std::nullopt);
  VELMORA_TRY(latest);
  const RevisionPlace found = latest->value_or(RevisionPlace{});
  std::ifstream file(index_path, std::ios::binary);
  if (!file) {
    std::error_code error;
    // The stream doesn't tell why opening failed. A file that is absent simply means no index yet;
    // one that exists or can't be queried is an error.
    if (!fs::exists(index_path, error) && !error) return found;
    return core::fail(error ? system_text(error) : std::string("无法读取模型版本索引"));
  }
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return core::fail(std::string("无法读取模型版本索引"));
  auto index = parse_index(text);
  VELMORA_TRY(index);
  // Folders at 6 with an index of 5 are accepted, as when a commit succeeded but the index was not
  // updated. Folders at 3 with an index of 5 fail: building on 3 would hand out number 4 a second
  // time.
  if (found.revision >= *index) return found;
  return core::fail(std::string("最近的模型版本不在可访问的结果目录中，请重新连接原目录。"));
}

StagedVuzerRevision::StagedVuzerRevision(attachments::DirectoryChain chain, fs::path final_dir, VuzerModelResult record,
                                         fs::path staging)
    : chain_(std::move(chain)), final_dir_(std::move(final_dir)), record_(std::move(record)), staging_(std::move(staging)) {}

// A moved-from path has an unspecified value, so exchange sets it to empty; otherwise both objects
// might remove the same folder.
StagedVuzerRevision::StagedVuzerRevision(StagedVuzerRevision&& other) noexcept
    : chain_(std::move(other.chain_)),
      final_dir_(std::move(other.final_dir_)),
      record_(std::move(other.record_)),
      staging_(std::exchange(other.staging_, {})) {}

// A folder that can't be removed keeps its ".build-" name, which revision_of_name does not match,
// so it never counts as a revision.
StagedVuzerRevision::~StagedVuzerRevision() {
  if (staging_.empty()) return;
  std::error_code ignored;
  fs::remove_all(staging_, ignored);
}

// Checks the source and the expected revision, settles the title and fills a staging folder with
// scene.vuzer and title.txt. The caller must add scene.glb and preview.png through staging_dir()
// before the commit, because read_vuzer_revision needs all four files.
core::Result<StagedVuzerRevision> prepare_vuzer_revision(const fs::path& model_dir, std::string_view model_id,
                                                         std::optional<std::uint32_t> expected_revision,
                                                         const RevisionPlace& current,
                                                         const std::optional<std::string>& title,
                                                         std::string_view source,
                                                         const platform::KeptFromChildren& kept, core::Random& random) {
  auto code = check_vuzer_source(source);
  VELMORA_TRY(code);
  auto folder = normalized(model_dir);
  VELMORA_TRY(folder);
  auto chain = attachments::resolve_preview_file(folder->string(), true);
  VELMORA_TRY(chain);
  // An absent expected revision counts as 0, so it fits only a model without revisions. Expecting
  // 3 when 4 is current fails, so an edit can't be based on an outdated revision.
  if (expected_revision.value_or(0) != current.revision) return core::fail(std::string(kRevisionChangedText));

  std::string stored_title;
  if (title) {
    const std::string_view trimmed = core::trim_unicode(*title);
    // Emptiness is judged after trimming, but length and control characters on the title as given.
    // The limit counts bytes: at three bytes per Chinese character, 170 characters fit.
    if (trimmed.empty() || title->size() > kMaxTitleBytes || core::has_control_character(*title)) {
      return core::fail(std::string("模型标题不能为空或超过 512 字节"));
    }
    stored_title = std::string(trimmed);
  } else if (current.revision == 0) {
    stored_title = std::string(kDefaultTitle);
  } else {
    // Without a new title the previous one carries over. It is read from current.folder, which may
    // lie in another result folder than model_dir.
    auto previous =
        read_vuzer_text_file(revision_dir(current.folder, current.revision) / "title.txt", kept, kMaxTitleBytes);
    VELMORA_TRY(previous);
    stored_title = std::move(*previous);
  }
  // Adding 1 to the largest value would wrap to 0, the number that means no revision.
  if (current.revision == UINT32_MAX) return core::fail(std::string("模型版本数已达上限"));
  const std::uint32_t next = current.revision + 1;

  fs::path staging;
  for (int attempt = 0;; ++attempt) {
    if (attempt >= platform::kTempNameAttempts) {
      return core::fail("too many temporary files exist at path " + platform::quoted_path(*folder));
    }
    // Staging sits beside the final folder, so the commit is a rename within one parent folder.
    staging = *folder / (".build-" + platform::random_temp_name(random).substr(4));
    if (::mkdir(staging.c_str(), 0755) == 0) break;
    if (errno != EEXIST) return core::fail(std::error_code(errno, std::generic_category()).message());
  }
  const fs::path final_dir = revision_dir(*folder, next);
  // The record names the paths below final_dir, not staging, so it is right once the rename has
  // happened.
  auto record = vuzer_revision_record(final_dir, model_id, next, stored_title, *code);
  // The staging folder exists already, so its owner is built before the record's error is
  // returned; that way a failed record still removes the folder.
  StagedVuzerRevision staged(std::move(*chain), final_dir, record ? std::move(*record) : VuzerModelResult{}, staging);
  VELMORA_TRY(record);
  // Stores the text returned by the source check, not the source as passed in.
  auto written = write_new_file(staging / "scene.vuzer", *code);
  if (written) written = write_new_file(staging / "title.txt", stored_title);
  VELMORA_TRY(written);
  return staged;
}

// Takes the staged revision by value, so each failing return destroys it and removes the folder.
// Cancellation is tested once, just before the rename; after that the revision stands. A null
// cancel means the commit can't be cancelled.
core::Result<VuzerModelResult> commit_vuzer_revision(StagedVuzerRevision staged, const TurnSubscription* cancel) {
  if (cancel && cancel->cancelled()) return core::fail(std::string(kCancelledText));
  // No replace: a revision folder that appeared meanwhile is never touched.
  if (const std::error_code error = platform::rename_no_replace(staged.staging_, staged.final_dir_); error) {
    std::error_code ignored;
    // Whatever now occupies the final name, even a dangling link, means that another revision or
    // entry got there first; otherwise the system error is reported.
    if (fs::symlink_status(staged.final_dir_, ignored).type() != fs::file_type::not_found) {
      return core::fail(std::string(kRevisionChangedText));
    }
    return core::fail(system_text(error));
  }
  // The folder now lives under its final name, so the destructor must no longer act on the old
  // path.
  staged.staging_.clear();
  return staged.record_;
}

// Writes the bare decimal that parse_index reads. Call it after the commit: an index ahead of the
// folders makes load_vuzer_current_revision fail.
core::Result<void> write_vuzer_revision_index(const fs::path& index_path, std::uint32_t revision,
                                              const platform::KeptFromChildren& kept, core::Random& random) {
  return storage::write_result_directories_file(index_path, std::to_string(revision), kept, random);
}

core::Result<VuzerModelResult> read_vuzer_revision(const std::vector<fs::path>& dirs, const fs::path& index_path,
                                                   std::string_view model_id, std::optional<std::uint32_t> exact,
                                                   const platform::KeptFromChildren& kept) {
  std::optional<RevisionPlace> place;
  // An exact revision is looked up without the index, so an older one stays readable even when the
  // index names a newer one that can't be found.
  if (exact) {
    auto found = locate_vuzer_revision(dirs, exact);
    VELMORA_TRY(found);
    place = *found;
  } else {
    auto current = load_vuzer_current_revision(dirs, index_path);
    VELMORA_TRY(current);
    if (current->revision != 0) place = *current;
  }
  if (!place) return core::fail(std::string(kRevisionNotFoundText));
  // The folder is resolved again before its files are read; a failure at this point is reported as
  // a missing model, without the underlying cause.
  auto folder = normalized(place->folder);
  if (!folder || !attachments::resolve_preview_file(folder->string(), false)) {
    return core::fail(std::string("当前会话中找不到模型"));
  }
  const fs::path dir = revision_dir(*folder, place->revision);
  auto title = read_vuzer_text_file(dir / "title.txt", kept, kMaxTitleBytes);
  VELMORA_TRY(title);
  auto code = read_vuzer_text_file(dir / "scene.vuzer", kept, kMaxSourceFileBytes);
  VELMORA_TRY(code);
  // The bytes are dropped; reading them only makes sure that the record doesn't point to a scene
  // or preview that fails its checks.
  for (const auto kind : {RevisionFileKind::scene, RevisionFileKind::preview}) {
    auto checked = read_vuzer_revision_file(dir, kind, kept);
    VELMORA_TRY(checked);
  }
  return vuzer_revision_record(dir, model_id, place->revision, std::move(*title), std::move(*code));
}

core::Result<std::string> read_vuzer_text_file(const fs::path& path, const platform::KeptFromChildren& kept,
                                               std::uint64_t limit) {
  auto bytes = attachments::resolve_preview_path(path.string(), limit, kept);
  VELMORA_TRY(bytes);
  if (!core::is_valid_utf8(std::span<const std::uint8_t>(*bytes))) return core::fail(std::string("模型文件不是 UTF-8"));
  return core::string_from_bytes(*bytes);
}

// Size limits apply while reading and content checks afterwards. Scene and preview bytes come back
// as stored.
core::Result<std::vector<std::uint8_t>> read_vuzer_revision_file(const fs::path& revision_dir, RevisionFileKind kind,
                                                                 const platform::KeptFromChildren& kept) {
  switch (kind) {
    case RevisionFileKind::scene:
    case RevisionFileKind::blend_scene: {
      auto bytes = attachments::resolve_preview_path((revision_dir / "scene.glb").string(), kMaxGlbBytes, kept);
      VELMORA_TRY(bytes);
      auto checked = check_vuzer_glb(*bytes);
      VELMORA_TRY(checked);
      return bytes;
    }
    case RevisionFileKind::preview: {
      auto bytes = attachments::resolve_preview_path((revision_dir / "preview.png").string(), kMaxPngBytes, kept);
      VELMORA_TRY(bytes);
      auto checked = check_vuzer_preview_png(*bytes);
      VELMORA_TRY(checked);
      return bytes;
    }
    case RevisionFileKind::source:
    case RevisionFileKind::checked_source: {
      auto text = read_vuzer_text_file(revision_dir / "scene.vuzer", kept, kMaxSourceFileBytes);
      VELMORA_TRY(text);
      // Plain source is returned after the UTF-8 check alone; checked_source is replaced by the
      // text that the source check hands back.
      if (kind == RevisionFileKind::checked_source) {
        auto checked = check_vuzer_source(*text);
        VELMORA_TRY(checked);
        text = std::move(*checked);
      }
      // byte_span only views the local text, so the bytes are copied before it goes out of scope.
      const auto bytes = core::byte_span(*text);
      return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
  }
  return core::fail(std::string("unknown revision file"));
}

// Builds the paths without looking at the disk, which lets prepare_vuzer_revision call it for a
// folder that does not exist yet.
core::Result<VuzerModelResult> vuzer_revision_record(const fs::path& revision_dir, std::string_view model_id,
                                                     std::uint32_t revision, std::string title, std::string code) {
  auto model = path_text(revision_dir / "scene.glb");
  VELMORA_TRY(model);
  auto preview = path_text(revision_dir / "preview.png");
  VELMORA_TRY(preview);
  auto source = path_text(revision_dir / "scene.vuzer");
  VELMORA_TRY(source);
  return VuzerModelResult{std::string(model_id), revision, std::move(title), std::move(code),
                          std::move(*model),     std::move(*preview), std::move(*source)};
}

}  // namespace velmora::vuzer
