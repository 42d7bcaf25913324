#pragma once
// Opening a knowledge file with the system's application (always through a
// fresh copy, `open.<ext>`, so edits there never touch the stored original)
// and removing knowledge files (every file checked before anything is
// deleted). The caller holds knowledge_base_lock().
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/opener.hpp"

namespace velmora::knowledge {

// Opens a copy of the stored file with the system's application; waits for
// the opener's verdict.
core::Result<void> open_knowledge_file(const std::filesystem::path& base, std::string_view id,
                                       platform::Opener& opener, platform::MayWait may_wait);

core::Result<void> remove_knowledge_files(const std::filesystem::path& base, std::span<const std::string> ids);

}  // namespace velmora::knowledge
