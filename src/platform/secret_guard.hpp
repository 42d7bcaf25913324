#pragma once
// The one check every reader and copier of a file makes on the file it
// opened, whoever chose the path (the user in a dialog, a page's
// arguments, a model's tool call, or the program itself): whatever links a
// child planted on the way, a file that is one of the user's secrets
// (inside the secrets folder of any data folder the program knows of, an
// instance lock, an instance socket or address file, or an instance folder
// holding them: the paths this process's tree keeps from children,
// kept_from_children.hpp) is refused, never read, copied or shown. Judged
// on the descriptor (its device and inode, and the folders above the place
// the kernel says it lies), so a name swapped after the open changes
// nothing.
//
// A path the program names itself is no safer than a picked one: its files
// (a thumbnail, a revision file, a cache) lie where its confined children,
// and the commands run with the user's full access, write too, so any of
// them may be a link planted into a secrets folder. The one exemption is
// the program's own reader or writer of one of its secrets at
// secret_file_path (storage::read_own_secret_bytes, open_own_secret_folder),
// which lies among them by design.
//
// The kept places are the record of the process tree the caller was handed
// (`ProcessTree::kept()`: a command or service reaches it through
// AppHandle::process_tree(), a component through what it was built with),
// handed to each check; nothing here fetches it.
//
// Writers make the same check on the folder they write into: they open it
// as a descriptor (open_write_folder), which is refused inside a kept
// folder, and make, replace and rename their file relative to that
// descriptor only (openat, renameat), so a link planted on the way, or
// swapped in after the check, cannot lead a write among the secrets.
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/result.hpp"
#include "platform/kept_from_children.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {

inline constexpr std::string_view kSecretRefusedText =
    "已拒绝：这个文件是 Velmora 的机密文件（位于数据文件夹的 private 文件夹中，或是实例锁、实例地址文件），"
    "任何命令都不会读取、复制或显示它";

inline constexpr std::string_view kSecretPlaceRefusedText =
    "已拒绝：这个位置在 Velmora 的机密之中（数据文件夹的 private 文件夹、实例文件夹或实例锁），"
    "任何命令都不会在这里写入、复制或保存";

// Whether the file (or folder) open on `fd` is one of the secrets `kept`
// holds.
bool is_kept_secret(const KeptFromChildren& kept, int fd);

// kSecretRefusedText as an error code (its own category), for readers that
// answer with one.
std::error_code secret_refused_error();

// Fails with kSecretRefusedText when `fd` is a kept secret.
core::Result<void> refuse_kept_secret(const KeptFromChildren& kept, int fd);

// kSecretPlaceRefusedText as an error code (the same category).
std::error_code secret_place_refused_error();

// The folder `folder` ("" is the working folder) opened with O_PATH |
// O_DIRECTORY, links on the way followed, for a writer to make its file in
// relative to the descriptor. With `make_missing`, missing folders are made
// one name at a time, each inside a folder checked first, so none is ever
// made among the secrets. A place that is a kept folder or lies below one
// fails with kSecretPlaceRefusedText; a folder that cannot be opened or
// made, with the system's error text alone.
core::Result<UniqueFd> open_write_folder(const std::filesystem::path& folder, bool make_missing,
                                         const KeptFromChildren& kept);
// open_write_folder for the program's own writer of one of its secrets, at
// the path secret_file_path gives: inside a secrets folder by design, the
// one place not checked.
core::Result<UniqueFd> open_own_secret_folder(const std::filesystem::path& folder, bool make_missing);

// Whether the entry `name` of the open folder `folder`, not followed, is a
// kept secret (an instance lock): a file no writer replaces. A missing entry
// is none.
bool is_kept_entry(const KeptFromChildren& kept, int folder, const std::filesystem::path& name);

}  // namespace velmora::platform
