#include "harness/plugin_install.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "chat/attachment_lookup.hpp"
#include "harness/dispatch_context.hpp"
#include "harness/harness_state.hpp"
#include "harness/permissions.hpp"
#include "harness/plugin_approvals.hpp"
#include "harness/worker_frames.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "platform/process_tree.hpp"
#include "platform/unique_fd.hpp"
#include "storage/file_names.hpp"

namespace velmora::harness {
namespace {

const std::string kTooLargeText = "插件包超过本地安装支持的 8 MB。";

std::string errno_text() { return platform::os_error_text(errno); }

// A folder only this user can enter (mkdtemp makes it 0700), so no other
// local user can swap the archive between the copy and the install; it is
// removed with its content when the call is over.
class PrivateTempFolder {
 public:
  static core::Result<PrivateTempFolder> create() {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return core::fail(platform::os_error_text(ec));
    std::string pattern = (base / ".tmpXXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return core::fail(errno_text());
    return PrivateTempFolder(pattern);
  }
  PrivateTempFolder(PrivateTempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateTempFolder& operator=(PrivateTempFolder&&) = delete;
  ~PrivateTempFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateTempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Copies from the start of the open attachment, reading one byte more than
// the limit so a file that grew since its size was read is caught.
core::Result<void> copy_archive(int from, const std::filesystem::path& to) {
  platform::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return core::fail(errno_text());
  std::vector<std::uint8_t> buffer(64 * 1024);
  std::uint64_t copied = 0;
  while (copied <= kMaxPluginArchiveBytes) {
    const std::uint64_t wanted = std::min<std::uint64_t>(buffer.size(), kMaxPluginArchiveBytes + 1 - copied);
    const ssize_t got = ::pread(from, buffer.data(), wanted, static_cast<off_t>(copied));
    if (got < 0) {
      if (errno == EINTR) continue;
      return core::fail(errno_text());
    }
    if (got == 0) break;
    if (auto wrote = platform::write_all(out.get(), std::span(buffer.data(), static_cast<std::size_t>(got))); !wrote) {
      return wrote;
    }
    copied += static_cast<std::uint64_t>(got);
  }
  if (copied > kMaxPluginArchiveBytes) return core::fail(kTooLargeText);
  return {};
}

core::Result<HarnessPermission> read_mode(const DispatchContext& context, const std::string& key) {
  return read_harness_permissions(context.places.window_label, context.places.app_data_dir, context.places.kept,
                                  *context.places.binding_lock, key, {});
}

// The user's answer within the time limit; every other outcome is the text
// that ends the installation.
core::Result<void> ask_user(const DispatchContext& context, const std::string& file_name) {
  if (!context.services.confirm) return core::fail(std::string("插件安装确认已关闭"));
  const platform::ConfirmRequest request{
      std::string(kPluginInstallTitle),
      "安装聊天附件「" + file_name + "」？安装后，插件可以在本机运行，并会出现在插件管理中。", "安装", "取消"};
  auto choice = context.services.confirm(request, context.state.limits.plugin_install_confirm);
  VELMORA_TRY(choice);
  if (!*choice) return core::fail(std::string("插件安装确认超时"));
  switch (**choice) {
    case platform::ConfirmChoice::accepted:
      return {};
    case platform::ConfirmChoice::declined:
      return core::fail(std::string("用户取消了插件安装。"));
    case platform::ConfirmChoice::closed:
      break;
    case platform::ConfirmChoice::unavailable:
      // Nobody was asked: not the user's "no", and the install may be asked for again.
      return core::fail("无法显示插件安装确认（" + std::string(platform::kNoDialogAvailable) +
                        "）；插件未安装，用户没有拒绝，可以再次请求");
  }
  return core::fail(std::string("插件安装确认已关闭"));
}

}  // namespace

core::Result<core::Json> install_plugin_from_attachment(
    const DispatchContext& context, const std::string& key, const core::Json& request,
    const std::function<core::Result<core::Json>(core::Json outgoing)>& send) {
  auto mode = read_mode(context, key);
  VELMORA_TRY(mode);
  if (*mode == HarnessPermission::read_only) return core::fail(std::string("只读会话无法安装插件。"));

  const auto attachment_id = request.find("attachmentId");
  if (attachment_id == request.end() || !attachment_id->is_string() ||
      attachment_id->get_ref<const std::string&>().empty() ||
      attachment_id->get_ref<const std::string&>().size() > kMaxAttachmentIdBytes) {
    return core::fail(std::string("请指定当前会话中的插件包附件"));
  }
  auto attachment = chat::resolve_conversation_attachment(
      context.places.app_data_dir, key, attachment_id->get_ref<const std::string&>(), context.state.tree.kept());
  VELMORA_TRY(attachment);

  const std::string file_name = attachment->path.filename().string();
  if (!plugin_archive_extension(file_name)) return core::fail(std::string("请选择 .tgz 或 .tar.gz 的 Zandel 插件包"));
  struct stat info {};
  if (::fstat(attachment->file.fd.get(), &info) != 0) return core::fail(errno_text());
  if (static_cast<std::uint64_t>(info.st_size) > kMaxPluginArchiveBytes) return core::fail(kTooLargeText);

  auto folder = PrivateTempFolder::create();
  VELMORA_TRY(folder);
  const auto copy = folder->path() / storage::sanitize_file_name(file_name);
  VELMORA_TRY(copy_archive(attachment->file.fd.get(), copy));
  VELMORA_TRY(chat::open_attachment_file(attachment->path, attachment->file));

  if (*mode == HarnessPermission::workspace) {
    VELMORA_TRY(ask_user(context, file_name));
    // The permission may have changed while the dialog was open.
    auto again = read_mode(context, key);
    VELMORA_TRY(again);
    if (*again == HarnessPermission::read_only) return core::fail(std::string("当前会话已切换为只读权限。"));
  }
  return send(worker_frame_json(PluginInstallRequest{.path = copy.string()}));
}

}  // namespace velmora::harness
