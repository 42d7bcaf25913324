#pragma once
// Names of files: the sanitiser that turns any text into a usable file name,
// the display form of a path, extensions and stems, and the free names beside
// a taken one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"

namespace velmora::storage {

// The longest file name the sanitiser returns, in Unicode scalar values.
inline constexpr std::size_t kMaxSanitizedNameScalars = 120;
// The longest file name the file system takes, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;
// An extension (with its dot) up to this long survives a cut.
inline constexpr std::size_t kMaxKeptExtensionBytes = 16;
// What the sanitiser returns when nothing usable is left.
inline constexpr std::string_view kEmptyFileNameReplacement = "dropped_file";

// Replaces " * / : < > ? \ | and the control characters U+0000-U+001F and
// U+007F-U+009F by "_" (the characters Windows file names cannot hold, kept
// so names stay portable), trims white space, then dots, then white space at
// both ends, and cuts to 120 scalar values and `max_bytes` bytes (no trim
// after the cut; see cut_file_name). An empty result is "dropped_file".
// Invalid UTF-8 is repaired with U+FFFD first. Callers that add a prefix or
// suffix to the name pass the bytes that leave for it.
std::string sanitize_file_name(std::string_view text, std::size_t max_bytes = kMaxFileNameBytes);

// The name cut to at most `max_scalars` scalar values and `max_bytes` bytes,
// never inside a UTF-8 sequence. A short extension (kMaxKeptExtensionBytes
// with its dot) is kept and the stem before it is cut, so a cut picture
// stays a picture; a name unchanged when it fits.
std::string cut_file_name(std::string_view name, std::size_t max_bytes, std::size_t max_scalars = SIZE_MAX);

// The walk the output and export name cleaners share: controls (below
// U+0020, U+007F to U+009F) dropped, each of < > : " / \ | ? * replaced by
// "_", stopped after `max_chars` kept characters. Invalid UTF-8 becomes
// U+FFFD first.
std::string clean_file_name_characters(std::string_view text, std::size_t max_chars);

// A path as text for the front end. Linux paths have no extended-length
// prefix to drop: the path is returned as it is, with bytes that are not
// UTF-8 replaced by U+FFFD.
std::string display_path_string(const std::filesystem::path& path);

// The text after the last "." of the final component; none when that
// component has no ".", is "..", has its only "." first, or when the
// extension is not valid UTF-8. ("a." has the empty extension.)
std::optional<std::string> path_extension(const std::filesystem::path& path);

// path_extension in ASCII lower case; empty when there is none.
std::string lower_extension(const std::filesystem::path& path);

// The first free name among `path` itself and, in its folder (the system
// temporary folder when it has none), stem + "_" + n + "." + extension for n
// from 2 to 999 (stem + "_" + n without an extension; stem "local_file" when
// the name has no usable UTF-8 stem). `path` itself when every one is taken.
// A name is taken when anything, even a dangling link, has it.
std::filesystem::path next_free_numbered_path(const std::filesystem::path& path);

// "local_file_" and the current time in milliseconds since the Unix epoch.
std::string default_local_file_stem(const core::Clock& clock);

// True when anything (a file, a folder, a dangling link) has this name.
bool name_is_taken(const std::filesystem::path& path);

}  // namespace velmora::storage
