#pragma once
// The one check every reader and copier of a path someone else picked (the
// user in a dialog, a page's arguments, a model's tool call) makes on the
// file it opened: whatever links a child planted on the way, a file that is
// one of the user's secrets (inside the secrets folder of any data folder
// the program knows of, an instance lock, an instance socket or address
// file, or an instance folder holding them: the paths this process's tree
// keeps from children, kept_from_children.hpp) is refused, never read,
// copied or shown. Judged on the descriptor (its device and inode, and the
// folders above the place the kernel says it lies), so a name swapped after
// the open changes nothing. The program's own
// readers of its secrets open them by secret_file_path and do not ask.
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

namespace velmora::platform {

inline constexpr std::string_view kSecretRefusedText =
    "已拒绝：这个文件是 Velmora 的机密文件（位于数据文件夹的 private 文件夹中，或是实例锁、实例地址文件），"
    "任何命令都不会读取、复制或显示它";

// Whether the file (or folder) open on `fd` is one of the secrets above.
bool is_kept_secret(int fd);

// kSecretRefusedText as an error code (its own category), for readers that
// answer with one.
std::error_code secret_refused_error();

// Fails with kSecretRefusedText when `fd` is a kept secret.
core::Result<void> refuse_kept_secret(int fd);

}  // namespace velmora::platform
