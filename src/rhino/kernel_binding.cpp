/*
 * Turns the workspace's kernel record into JSON and back, keeps it on disk, fingerprints the
 * working document and compares a reported folder with the expected one. Reading tries the JSON
 * file first and turns to the older version file when the JSON one is absent; writing goes through
 * a temporary file and a rename. Damaged JSON ends in one error text whichever field is wrong. The
 * functions share no state and hand failures back in their results.
 */
#include "rhino/kernel_binding.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "core/bytes.hpp"
#include "core/hex.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/sha.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::rhino {

namespace {

// Clears `ok` on a wrong type and otherwise leaves it alone, so one flag can run through several
// calls and be tested once at the end. After a failure, later calls give nothing even for a valid
// string.
std::optional<std::string> optional_text(const core::Json& value, bool& ok) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) ok = false;
  return ok ? std::optional(value.get<std::string>()) : std::nullopt;
}

}  // namespace

std::optional<std::uint8_t> parse_rhino_major_version(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // The length limit applies after the sign is gone: "+255" leaves three digits and passes, "0255"
  // has four and fails, "007" gives 7.
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character it can't use, so "12a" yields 12 with `end` short of
  // the text, and comparing `end` refuses it. 256 fits `unsigned` and is caught by the range test.
  if (error != std::errc() || end != digits.data() + digits.size() || value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

core::Result<KernelBinding> deserialize_kernel_binding(std::string_view text) {
  auto value = core::parse_json(text);
  if (!value) return core::fail(std::string(kBindingDamagedText));
  const core::Json* major = nullptr;
  const core::Json* instance = nullptr;
  const core::Json* guarded = nullptr;
  const core::Json* native = nullptr;
  if (value->is_array()) {
    // The array form has no names, so position decides the field and all four must be there.
    if (value->size() != 4) return core::fail(std::string(kBindingDamagedText));
    major = &(*value)[0];
    instance = &(*value)[1];
    guarded = &(*value)[2];
    native = &(*value)[3];
  } else if (value->is_object()) {
    major = core::json_find(*value, "major");
    instance = core::json_find(*value, "instance");
    guarded = core::json_find(*value, "guarded_remove");
    native = core::json_find(*value, "native_workspace");
  }
  // A top-level value that is neither array nor object leaves the pointers null and fails here
  // too. `major` is the one required key; the others keep the struct's defaults when an object
  // lacks them.
  if (!major || !major->is_number_integer() || major->get<std::int64_t>() < 0 || major->get<std::int64_t>() > 255) {
    return core::fail(std::string(kBindingDamagedText));
  }
  KernelBinding binding;
  binding.major = static_cast<std::uint8_t>(major->get<std::int64_t>());
  bool ok = true;
  if (instance) binding.instance = optional_text(*instance, ok);
  if (native) binding.native_workspace = optional_text(*native, ok);
  if (guarded) {
    if (!guarded->is_boolean()) ok = false;
    else binding.guarded_remove = guarded->get<bool>();
  }
  if (!ok) return core::fail(std::string(kBindingDamagedText));
  return binding;
}

std::string serialize_kernel_binding(const KernelBinding& binding) {
  return core::write_json(core::Json{
      {"major", binding.major},
      {"instance", binding.instance ? core::Json(*binding.instance) : core::Json(nullptr)},
      {"guarded_remove", binding.guarded_remove},
      {"native_workspace", binding.native_workspace ? core::Json(*binding.native_workspace) : core::Json(nullptr)}});
}

core::Result<std::optional<KernelBinding>> read_kernel_binding(const std::filesystem::path& workspace) {
  std::ifstream in(workspace / "kernel-binding.json", std::ios::binary);
  if (!in) {
    std::error_code error;
    // A failed open doesn't tell absent from unreadable. Going on to the older file while the JSON
    // file exists would hide the newer record instead of reporting the error.
    if (std::filesystem::exists(workspace / "kernel-binding.json", error) || (error && error != std::errc::no_such_file_or_directory)) {
      return core::fail(platform::os_error_text(error ? error : std::make_error_code(std::errc::permission_denied)));
    }
    std::ifstream legacy(workspace / "kernel-version", std::ios::binary);
    if (!legacy) return std::optional<KernelBinding>();
    std::stringstream text;
    text << legacy.rdbuf();
    const auto major = parse_rhino_major_version(text.str());
    // Text that isn't a version counts as no binding here, while damaged JSON is an error.
    if (!major) return std::optional<KernelBinding>();
    return std::optional(KernelBinding{*major, std::nullopt, false, std::nullopt});
  }
  std::stringstream text;
  text << in.rdbuf();
  auto binding = deserialize_kernel_binding(text.str());
  VELMORA_TRY(binding);
  return std::optional(std::move(*binding));
}

core::Result<void> write_kernel_binding(const std::filesystem::path& workspace, const KernelBinding& binding) {
  const std::string text = serialize_kernel_binding(binding);
  const auto temporary = workspace / "kernel-binding.tmp";
  {
    // The inner block closes the stream before the rename, and the temporary file sits in the same
    // folder so that the rename can replace the old binding in one step.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    // Flushing first brings buffered write errors to light while the existing binding is still
    // untouched.
    if (!out) return core::fail(std::string("无法保存 Rhino 后台会话"));
  }
  if (platform::rename_replacing(temporary, workspace / "kernel-binding.json")) {
    return core::fail(std::string("无法保存 Rhino 后台会话"));
  }
  return {};
}

core::Result<std::string> read_working_file_version(const std::filesystem::path& file, std::string_view kernel,
                                                    int major) {
  const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info {};
  // fstat looks at the opened descriptor, so the file tested is the file hashed even if its name
  // is replaced meanwhile.
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
    return core::fail(std::string(kRevisionUnreadableText));
  }
  core::Sha256 digest;
  std::uint8_t buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return core::fail(std::string(kRevisionUnreadableText));
    if (got == 0) break;
    digest.update(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)));
  }
  // Kernel "rhino" with major 8 gives "rhino:8:" and 64 hex digits; any changed byte in the file
  // changes the result.
  return std::string(kernel) + ":" + std::to_string(major) + ":" + core::to_hex_lower(digest.finish());
}

core::Result<std::filesystem::path> check_generated_chat_workspace(const std::filesystem::path& reported,
                                                                   const std::filesystem::path& generated_chat_root,
                                                                   std::string_view conversation_id,
                                                                   std::string_view workspace_id) {
  const auto mismatch = [] { return core::fail(std::string(kWorkspaceMismatchText)); };
  if (!reported.is_absolute()) return mismatch();
  const auto normal = reported.lexically_normal();
  // No link anywhere on the reported path: a folder that merely ends like
  // the expected one, or links into it, is not the workspace.
  std::filesystem::path walked;
  for (const auto& part : normal) {
    walked /= part;
    struct stat info {};
    if (::lstat(walked.c_str(), &info) != 0) {
      // Nothing below a missing part can exist, so the walk ends; a folder not created yet can
      // still match.
      if (errno == ENOENT) break;
      return mismatch();
    }
    if (S_ISLNK(info.st_mode)) return mismatch();
  }
  std::error_code error;
  // Links above the generated root are resolved in `expected`, while the reported path may contain
  // none. If the root is reached through a link, the plug-in has to report the resolved form.
  const auto expected = std::filesystem::weakly_canonical(
      generated_chat_root / std::string(conversation_id) / "rhino" / std::string(workspace_id), error);
  if (error) return mismatch();
  const auto actual = std::filesystem::weakly_canonical(normal, error);
  if (error || actual != expected) return mismatch();
  return actual;
}

// With no "/" or "." allowed, an accepted id stays a single folder name: "a/b" and ".." both fail.
bool is_rhino_workspace_key(std::string_view id) {
  return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace velmora::rhino
