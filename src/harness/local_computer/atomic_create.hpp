#pragma once
// Creating a file without ever writing into the target: the content goes to
// a temporary ".davore-<16 hex>.tmp" beside it, is flushed, and is renamed
// into place without replacing anything. The target comes into being whole
// or not at all, an existing object is never overwritten, and every way out
// removes the temporary file.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "harness/local_computer/local_stop.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::harness::local_computer {

inline constexpr std::size_t kCopyBufferBytes = 262'144;
inline constexpr std::string_view kSourceChangedText = "源文件在复制期间发生变化，请重试";

// ".davore-" + 16 lower-case hex digits of a fresh random number + ".tmp".
std::string temporary_name(core::Random& random);

// {"path", "created": true, "bytes"}; the content is written byte for byte.
// `random` names the temporary file. The model names the places: none
// among what `kept` holds.
core::Result<core::Json> write_text_atomically(const std::filesystem::path& target, std::string_view content,
                                               const LocalStopFlag& stopped, const platform::KeptFromChildren& kept,
                                               core::Random& random);

// {"path", "bytes", "sha256"}. `source_fd` stays the caller's; `opened` is
// its metadata taken when it was opened: a size or modification time that
// differs by the end of the copy refuses the copy.
core::Result<core::Json> copy_file_atomically(int source_fd, const struct stat& opened,
                                              const std::filesystem::path& destination, const LocalStopFlag& stopped,
                                              const platform::KeptFromChildren& kept, core::Random& random);

}  // namespace velmora::harness::local_computer
