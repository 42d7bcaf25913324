#pragma once
// The ways a file is written so that no reader ever sees it half written:
//
//   write_json_atomically        stores and settings: compact JSON in a
//                                uniquely named twin, renamed over the target
//   replace_file_durably         the same with a random twin that is flushed
//                                (fsync) before, and its folder after, the move
//   write_generated_bytes_atomically
//                                files made for the user: flushed twin moved
//                                into place without ever replacing a file;
//                                a taken name gets "-" and 16 hex digits
//
// A rename within one folder is atomic: whether the writer finishes or is
// killed at any instant, the target holds the old content or the new.
//
// Each writer is handed the kept record of the process tree and opens the
// target's folder as a descriptor checked against it
// (platform::open_write_folder: never among the secrets, whatever links lie
// on the way), and makes, fills and renames its twin relative to it only.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/secret_guard.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::storage {

// Creates the target's folders, writes `value` as compact JSON with every
// object's keys in ascending byte order, into a twin beside the target named
// like the target with its extension replaced by "json.tmp." + the time in
// milliseconds + "." + process id + "." + a per-process counter, and renames
// the twin over the target. The twin is removed when a step fails. Errors
// are the system's texts. Not flushed: a kill cannot tear the target, and
// stores written this way are small and rewritten often.
// Every writer's file may be read by everyone (0644) and lies anywhere but
// among the secrets `kept` holds (platform/secret_guard: a data folder's
// private folder, an instance folder or lock, refused with
// kSecretPlaceRefusedText), whoever named the place. The one exemption is
// the *_own_secret_* writers': a credential of the program's own, at the
// path secret_file_path gives in its secrets folder, owner-only (0600) from
// before its first byte, so never readable by others, not even for a moment.
core::Result<void> write_json_atomically(const std::filesystem::path& target, const core::Json& value,
                                         const platform::KeptFromChildren& kept,
                                         const core::Clock& clock = core::system_clock());
core::Result<void> write_own_secret_json_atomically(const std::filesystem::path& target, const core::Json& value,
                                                    const core::Clock& clock = core::system_clock());

// The durable replace: creates the target's folders, writes `bytes` into a
// new ".tmp" + six random letters and digits twin, flushes it, renames it
// over the target and flushes the folder. Errors, by step: `no_parent_text`
// for a target without a file name; the system's text (folder creation); the
// system's text + " at path " + the quoted twin path (creating or writing the
// twin; "too many temporary files exist at path " + the quoted folder when
// every random name is taken); the system's text (flush);
// "failed to persist temporary file: " + the system's text (move). The twin
// never outlives a failure, and the target changes only by the move.
core::Result<void> replace_file_durably(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                        std::string_view no_parent_text, core::Random& random,
                                        const platform::KeptFromChildren& kept);
core::Result<void> replace_own_secret_durably(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                              std::string_view no_parent_text, core::Random& random);

// replace_file_durably without the flushes, for files that are cheap to
// make again (thumbnails): a kill cannot tear the target, a power loss may
// leave the old or an empty file. "生成文件路径无效" for a target without a
// file name.
core::Result<void> replace_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                           core::Random& random, const platform::KeptFromChildren& kept);

// Writes `bytes` to `twin` (created or truncated) and renames it over
// `target`; the twin is removed when a step fails. The system's error texts.
core::Result<void> replace_file_via(const std::filesystem::path& twin, const std::filesystem::path& target,
                                    std::string_view bytes);

// The error text of a generated file's target without a file name.
inline constexpr std::string_view kInvalidGeneratedPathText = "生成文件路径无效";

// Fills an open file; the system's or the encoder's error text on failure.
using FileFiller = std::function<core::Result<void>(int fd)>;

// The generated-file writer: creates the target's folders, fills a new
// ".tmp" + six random letters and digits twin in the target's folder,
// flushes it and moves it to the target without replacing anything. While
// the name is taken the next candidate is the target's stem, "-", sixteen
// lower-case hexadecimal digits of a fresh random number, and the target's
// extension with its dot (none when the target has none; ".hidden" has
// none). Returns the path written, which callers must use. Errors:
// "生成文件路径无效" (no file name), the system's or the filler's text,
// "failed to persist temporary file: " + the system's text (move). The twin
// never outlives the call, and no existing file is ever changed.
core::Result<std::filesystem::path> write_generated_file_atomically(const std::filesystem::path& target,
                                                                    const FileFiller& fill, core::Random& random,
                                                                    const platform::KeptFromChildren& kept);

core::Result<std::filesystem::path> write_generated_bytes_atomically(const std::filesystem::path& target,
                                                                     std::span<const std::uint8_t> bytes,
                                                                     core::Random& random,
                                                                     const platform::KeptFromChildren& kept);

// Copies the file `source` through the generated-file writer; both are
// checked against `kept`.
core::Result<std::filesystem::path> copy_file_as_generated(const std::filesystem::path& source,
                                                           const std::filesystem::path& target, core::Random& random,
                                                           const platform::KeptFromChildren& kept);

// The candidate name for a taken target: stem + "-" + 16 hex digits (+ "." + extension).
std::filesystem::path generated_name_candidate(const std::filesystem::path& target, std::uint64_t number);

// Copies every byte of the open file `from` into the open file `to`; refuses
// (copying nothing) when `from` is one of the secrets `kept` holds
// (platform/secret_guard.hpp): every copier of a file copies through it.
core::Result<void> copy_file_contents(int from, int to, const platform::KeptFromChildren& kept);

// Opens the picked `destination` to write over it, made with `mode` when
// missing and not truncated, relative to its folder's checked descriptor
// (platform::open_write_folder): a dangling link at its name is followed by
// hand, each folder it leads to checked the same way, and an existing file
// that is one `kept` holds (through any link) is refused with
// kSecretPlaceRefusedText before a byte changes. The system's error texts
// otherwise.
core::Result<platform::UniqueFd> open_file_over(const std::filesystem::path& destination, mode_t mode,
                                                const platform::KeptFromChildren& kept);

// Copies a regular file (open_regular_file: a secret is refused) over
// `destination` (open_file_over: never among the secrets), both picked,
// made with the source's permission bits when missing; a destination that
// is the source itself is refused (EEXIST) untouched.
core::Result<void> copy_file_over(const std::filesystem::path& source, const std::filesystem::path& destination,
                                  const platform::KeptFromChildren& kept);

}  // namespace velmora::storage
