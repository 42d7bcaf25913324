#pragma once
// Export storage: a kernel's export (a 3DM and usually a PNG preview, named
// by the export's id, in the folder the kernel worked in) is copied into a
// ".rhino-pending-" folder of the export root, every copy is checked byte
// for byte, and only then the folder appears under its final name in one
// rename that never replaces anything. The kernel's own files are never
// moved or changed, so a failed transfer loses nothing.
//
// Also the primitives on a workspace folder: its working document, its
// lock ("kernel.lock", held as an exclusive flock on the open file; the
// file is never deleted) and the digest of an open working document.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "core/sha.hpp"
#include "platform/kept_from_children.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::rhino {

inline constexpr std::string_view kExportReceiptText = "Rhino 原生导出回执缺少已验证的 3DM 或对应预览";
inline constexpr std::string_view kWorkspaceBusyText = "Rhino 工作件正在使用，稍后可重试恢复。";

// "Rhino 成果转存失败，原工作区的导出文件已保留：" and the failure.
std::string export_transfer_error(std::string_view failure);

// The receipt with each `path` / `previewPath` moved to the final folder.
// The preview of an entry is checked and copied whenever the entry names
// one; `preview_required` makes a missing one a receipt failure.
core::Result<core::Json> store_rhino_export(const core::Json& receipt, const std::filesystem::path& source_folder,
                                            const std::filesystem::path& export_root, bool preview_required,
                                            core::Random& random);

// Nothing when the folder has no "working.3dm"; else the open plain file,
// never one `kept` holds (Rhino and the model write the folder).
core::Result<std::optional<platform::UniqueFd>> open_working_document(const std::filesystem::path& folder,
                                                                      const platform::KeptFromChildren& kept);
// The workspace's lock: released when the descriptor closes.
core::Result<platform::UniqueFd> acquire_workspace_lock(const std::filesystem::path& folder);
// SHA-256 of the whole file from its start; "Rhino 工作稿为空。" when empty.
core::Result<core::Sha256Digest> hash_working_document(int fd);

}  // namespace velmora::rhino
