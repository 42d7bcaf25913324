#pragma once
// The folder an update is unpacked into beside the installed tree's
// share/velmora (program_names.hpp names its shape), from both sides: the
// installer makes one and holds an exclusive lock on it as long as it works
// there; whoever finds such a folder that nobody holds (the program at
// start, the next installer before it makes its own) removes it. The lock
// ends with the installer however it ends, so a kill at any moment, even
// with the old tree moved in or half removed, leaves a folder the next
// start removes, and a folder still in use is never touched.
#include <filesystem>
#include <ostream>
#include <string_view>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {

// Whether `name` is the prefix and six ASCII letters or digits.
bool is_update_staging_name(std::string_view name);

// A new staging folder in `share_dir` (mkdtemp), opened and locked.
struct UpdateStaging {
  std::filesystem::path path;
  UniqueFd lock;  // the folder itself, flock(LOCK_EX): released when it closes
};
core::Result<UpdateStaging> make_update_staging(const std::filesystem::path& share_dir);

// Removes every staging folder of `share_dir` that no installer holds: real
// folders of that name shape only (a link or a file is left alone), their
// contents whatever their modes (folders made writable for their owner
// first). One line on `log` per folder that could not be removed or was
// left in use.
void remove_abandoned_update_staging(const std::filesystem::path& share_dir, std::ostream& log);

}  // namespace velmora::platform
