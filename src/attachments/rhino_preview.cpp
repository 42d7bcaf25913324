/*
 * Turns a path to a 3dm model into a cached PNG, after checking that the model belongs to the
 * conversation asking. The job normalises and reads the path, derives a cache key from the
 * conversation id and model bytes, and looks for a usable entry. On a miss it renders from a
 * private snapshot and stores the result in a free slot. Jobs share no memory state here; they
 * meet in the cache folder, where files are moved in without replacing, so a lost race shows up as
 * a taken name and leads to another look-up.
 */
#include "attachments/rhino_preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <expected>

#include <zlib.h>

#include "attachments/preview_paths.hpp"
#include "core/hex.hpp"
#include "core/random.hpp"
#include "core/sha.hpp"
#include "core/text.hpp"
#include "imaging/image_codec.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"

namespace velmora::attachments {

namespace {

constexpr std::array<std::uint8_t, 16> kPngHeaderStart = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,
                                                          0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52};

// Needs at least four bytes. The casts come before the shifts because a plain byte promotes to
// signed int, which a shift by 24 could overflow; 00 00 08 00 gives 2048.
std::uint32_t big_endian_u32(std::span<const std::uint8_t> bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

bool is_conversation_key(std::string_view key) {
  if (key.empty() || key.size() > 128) return false;
  for (const char c : key) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  }
  return true;
}

// The root counts as a component, so "/a/b" gives 3. is_rhino_model_path relies on this to step
// from a base to the name right below it.
std::size_t component_count(const std::filesystem::path& path) {
  return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

// Slot 0 has no suffix: key "k" gives "k.png", then "k-1.png" up to "k-127.png".
std::string slot_name(std::string_view key, int slot) {
  return std::string(key) + (slot == 0 ? std::string() : "-" + std::to_string(slot)) + ".png";
}

// The major version the file was saved with: the eight characters after
// the signature, trimmed, as a number.
std::optional<unsigned> archive_version(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kRhinoFileSignature.size() + 8) return std::nullopt;
  std::string_view field(reinterpret_cast<const char*>(bytes.data()) + kRhinoFileSignature.size(), 8);
  field = core::trim_unicode(field);
  unsigned value = 0;
  // from_chars skips no blanks, hence the trim above. A field of "      80" gives 80, while an
  // empty field or one with other characters left over gives nothing.
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

// Every chunk whole with a matching CRC, ending with IEND at the last byte:
// the decoder below tolerates truncated data, a cache entry must not.
bool png_chunks_are_whole(std::span<const std::uint8_t> bytes) {
  std::size_t at = 8;
  while (at + 12 <= bytes.size()) {
    const std::uint32_t length = big_endian_u32(bytes.subspan(at, 4));
    // The 12 bytes are length, type and CRC around the data. The loop condition keeps this
    // subtraction from wrapping, and comparing this way round avoids adding an untrusted length to
    // the position.
    if (length > bytes.size() - at - 12) return false;
    const auto typed = bytes.subspan(at + 4, 4 + length);
    // A PNG chunk's CRC covers its type and data but not its length field, so the span starts four
    // bytes into the chunk.
    const auto crc = ::crc32(::crc32(0L, Z_NULL, 0), typed.data(), static_cast<uInt>(typed.size()));
    if (crc != big_endian_u32(bytes.subspan(at + 8 + length, 4))) return false;
    at += 12 + length;
    if (std::string_view(reinterpret_cast<const char*>(typed.data()), 4) == "IEND") return at == bytes.size();
  }
  return false;
}

// Stands in when no renderer is available. With every version reported as absent the job falls
// back to 8, so the failure names Rhino 8; a picture already cached under that key is still
// returned, since the cache is consulted before rendering.
class MissingRhino final : public RhinoPreviewRenderer {
 public:
  bool installed(int) const override { return false; }
  core::Result<std::vector<std::uint8_t>> render(const std::filesystem::path&, int major) override {
    return core::fail("未检测到 Rhino " + std::to_string(major) + "。请确认此版本已安装。");
  }
};

// Where storing a new file stopped: its creation (`exists` when the name
// was taken meanwhile) or the writing of its bytes.
struct NewFileFailure {
  enum class Step { create, exists, write } step;
  std::string text;
};

std::string new_file_failure_text(const NewFileFailure& failure) {
  return (failure.step == NewFileFailure::Step::write ? "写入模型预览缓存失败：" : "创建模型预览缓存失败：") + failure.text;
}

// A reader never sees a torn file: the bytes go to a twin, which is then
// moved in without replacing.
std::expected<void, NewFileFailure> write_new_file(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> bytes,
                                                   const platform::KeptFromChildren& kept, core::Random& random) {
  using Step = NewFileFailure::Step;
  // The twin is made in the target's own folder because a rename cannot cross file systems.
  auto twin = platform::create_temp_file(path.parent_path(), random, kept);
  if (!twin) return std::unexpected(NewFileFailure{Step::create, std::move(twin.error())});
  std::expected<void, NewFileFailure> done;
  auto written = platform::write_all(twin->fd.get(), bytes);
  // Flushing before the rename means the final name is not given to bytes that may still be
  // unwritten. Each step runs only if the one before succeeded, so the first error is the one
  // reported, and a failed close counts as a write failure.
  if (written) written = platform::sync_file(twin->fd.get());
  if (written) written = twin->fd.close();
  if (!written) {
    done = std::unexpected(NewFileFailure{Step::write, std::move(written.error())});
  } else if (const auto error = platform::rename_no_replace(twin->path, path)) {
    done = std::unexpected(NewFileFailure{error == std::errc::file_exists ? Step::exists : Step::create, platform::os_error_text(error)});
  }
  if (!done) {
    std::error_code ignored;
    std::filesystem::remove(twin->path, ignored);
  }
  return done;
}

}  // namespace

bool is_rhino_model_path(const RhinoModelScope& scope, std::string_view conversation_key,
                         const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  // A dot at position 0 is refused, so a file named just ".3dm" is no model, while "Part.3DM"
  // passes.
  if (dot == std::string::npos || dot == 0 || !core::equals_ignore_ascii_case(std::string_view(name).substr(dot + 1), "3dm")) {
    return false;
  }
  const std::filesystem::path* base = nullptr;
  const auto consider = [&](const std::filesystem::path& candidate) {
    // The deepest matching folder wins, so a root nested in another one decides which component
    // must be the conversation key.
    if (path_starts_with(path, candidate) && (!base || component_count(candidate) >= component_count(*base))) {
      base = &candidate;
    }
  };
  consider(scope.generated_chat_dir);
  for (const auto& root : scope.output_roots) consider(root);
  // Below a shared folder the next component must equal the key: with base "/out" and key "c1",
  // "/out/c1/a.3dm" passes, but "/out/c2/a.3dm" and "/out" itself do not. Once a base matches, the
  // harness and project rules are not consulted.
  if (base) {
    if (!is_conversation_key(conversation_key)) return false;
    auto it = path.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(component_count(*base)));
    return it != path.end() && it->native() == conversation_key;
  }
  // Siblings of the harness working directory are refused here, even when the project directory
  // would contain them.
  if (path_starts_with(path, scope.harness_working_dir.parent_path())) return path_starts_with(path, scope.harness_working_dir);
  // A project directory that is just the root has no relative part and is ignored; otherwise it
  // would admit any absolute path.
  if (scope.project_dir && scope.project_dir->has_relative_path()) return path_starts_with(path, *scope.project_dir);
  return false;
}

bool model_preview_cache_entry(std::span<const std::uint8_t> bytes) {
  // 33 bytes are the 8-byte signature plus a complete IHDR chunk of 25, so the fixed offsets read
  // below exist. The size limits are checked before the costly decoding.
  if (bytes.size() < 33 || bytes.size() > kMaxPreviewPngBytes) return false;
  if (!std::equal(kPngHeaderStart.begin(), kPngHeaderStart.end(), bytes.begin())) return false;
  const std::uint32_t width = big_endian_u32(bytes.subspan(16, 4));
  const std::uint32_t height = big_endian_u32(bytes.subspan(20, 4));
  if (width < 1 || width > kMaxPreviewPngSide || height < 1 || height > kMaxPreviewPngSide) return false;
  return png_chunks_are_whole(bytes) && imaging::decode_image(bytes).has_value();
}

core::Result<CacheSlot> check_model_preview_cache(const std::filesystem::path& cache_dir, std::string_view key,
                                                  const platform::KeptFromChildren& kept) {
  for (int slot = 0; slot < kPreviewCacheSlots; ++slot) {
    const auto candidate = cache_dir / slot_name(key, slot);
    struct stat info {};
    // lstat does not follow links, so even a dangling link counts as a taken slot.
    if (::lstat(candidate.c_str(), &info) != 0) {
      if (errno == ENOENT) return CacheSlot{candidate, false};
      return core::fail(platform::os_error_text(errno));
    }
    // An entry that cannot be read or fails validation is left in place and the next slot is
    // tried. Since the search stops at the first free name, an entry behind a gap is not found.
    if (auto bytes = resolve_preview_path(candidate.native(), kMaxPreviewPngBytes, kept);
        bytes && model_preview_cache_entry(*bytes)) {
      return CacheSlot{candidate, true};
    }
  }
  return core::fail(std::string(kDamagedCacheText));
}

std::shared_ptr<RhinoPreviewRenderer> missing_rhino_renderer() { return std::make_shared<MissingRhino>(); }

core::Result<std::optional<std::filesystem::path>> rhino_preview_job(
    std::string_view conversation_id, std::string_view path, const RhinoModelScope& scope,
    const platform::KeptFromChildren& kept, const std::filesystem::path& cache_dir, RhinoPreviewRenderer& renderer,
    core::Random& random) {
  using Answer = std::optional<std::filesystem::path>;
  auto normalised = normalize_preview_path(path);
  if (!normalised || !is_rhino_model_path(scope, conversation_id, *normalised)) return Answer();
  // The ownership test is passed along as well, so that it can also be applied while the path is
  // being resolved, not just to the text the caller gave.
  auto model = resolve_preview_path(
      normalised->native(), kMaxRhinoModelBytes, kept,
      [&](const std::filesystem::path& p) { return is_rhino_model_path(scope, conversation_id, p); });
  if (!model) {
    if (model.error() == kPreviewPathText) return Answer();
    return core::fail(std::move(model.error()));
  }
  if (model->size() < kRhinoFileSignature.size() ||
      std::string_view(reinterpret_cast<const char*>(model->data()), kRhinoFileSignature.size()) != kRhinoFileSignature) {
    return core::fail(std::string(kInvalidRhinoFileText));
  }
  auto chain = resolve_preview_file(cache_dir.native(), true);
  VELMORA_TRY(chain);
  core::Sha256 digest;
  digest.update({reinterpret_cast<const std::uint8_t*>(conversation_id.data()), conversation_id.size()});
  // The zero byte separates id from model; without it, id "ab" with bytes "c" would hash like id
  // "a" with bytes "bc". Hashing the id also keeps conversations from sharing entries.
  const std::uint8_t zero = 0;
  digest.update({&zero, 1});
  digest.update(*model);
  const auto version = archive_version(*model);
  // Rhino 9 is used for archives of version 90 and up, or when 8 is absent. With both installed,
  // version 80 or an unreadable version goes to 8. The key prefix keeps the two programs' pictures
  // apart.
  const bool rhino9 = renderer.installed(9) && ((version && *version >= 90) || !renderer.installed(8));
  const std::string key = (rhino9 ? "r9-" : "") + core::to_hex_lower(digest.finish());

  auto slot = check_model_preview_cache(chain->path, key, kept);
  VELMORA_TRY(slot);
  if (slot->usable) return Answer(slot->path);

  // The renderer gets a copy of the very bytes that were hashed, so a model edited meanwhile
  // cannot put a wrong picture under this key.
  const std::filesystem::path snapshot = chain->path / (key + "-snapshot.3dm");
  if (auto written = write_new_file(snapshot, *model, kept, random); !written) {
    return core::fail(new_file_failure_text(written.error()));
  }
  auto image = renderer.render(snapshot, rhino9 ? 9 : 8);
  std::error_code ignored;
  // Removal comes before the render result is examined, so a failed render leaves no snapshot
  // behind either.
  std::filesystem::remove(snapshot, ignored);
  VELMORA_TRY(image);
  // The same test guards look-ups, so a picture that would later be rejected as damaged does not
  // use up a slot.
  if (!model_preview_cache_entry(*image)) return core::fail(std::string(kNoRhinoImageText));
  std::filesystem::path free = slot->path;
  while (true) {
    auto stored = write_new_file(free, *image, kept, random);
    if (stored) return Answer(free);
    if (stored.error().step != NewFileFailure::Step::exists) return core::fail(new_file_failure_text(stored.error()));
    // Taken meanwhile: a usable entry there now is the answer, else the next
    // free slot is tried (the look-up fails once every slot is taken).
    auto again = check_model_preview_cache(chain->path, key, kept);
    VELMORA_TRY(again);
    if (again->usable) return Answer(again->path);
    free = again->path;
  }
}

}  // namespace velmora::attachments
