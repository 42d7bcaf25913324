// "plugin_install_chat_attachment": the archive is checked, copied into a
// private folder, confirmed by the user in workspace mode, and only its copy's
// path reaches the capabilities host (scripted to answer what it received);
// the folder never outlives the call.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <future>

#include "harness/harness_state.hpp"
#include "harness/permissions.hpp"
#include "harness/plugin_install.hpp"
#include "harness_fixture.hpp"
#include "platform/system_services.hpp"
#include "attachments/attachment_rows.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"

namespace velmora::harness {
namespace {

using core::Json;
using platform::ConfirmChoice;
using testing::HarnessApp;

// The attachment rows, the stored mode and the install request must all use this one conversation,
// or the attachment would not be found.
constexpr const char* kInstallKey = "chat-conversation-1";

// The temporary folder of the process points into the test's own folder.
class TempDirectoryScope {
 public:
  // Copies the old value into a string first, since setenv may make the pointer from getenv
  // useless. The change applies to the whole process until the object is destroyed.
  explicit TempDirectoryScope(const std::filesystem::path& dir) {
    if (const char* old = ::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TempDirectoryScope() {
    if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

 private:
  // Empty when the variable was not set at all. The destructor then removes it, which is not the
  // same as setting it to an empty string.
  std::optional<std::string> old_;
};

// Answers the confirmation with `answer` after running `during` (on the
// event loop, while the dialog would be open).
class DialogsWith final : public platform::Dialogs {
 public:
  // The hook lets a case change state, or block, at the moment the user would be looking at the
  // dialog.
  DialogsWith(std::function<void()> during, ConfirmChoice answer) : during_(std::move(during)), answer_(answer) {}
  core::Result<platform::DialogAnswer> pick_folder(platform::MayWait, const platform::FolderPickRequest&) override { return {}; }
  core::Result<platform::DialogAnswer> open_file(platform::MayWait, const platform::OpenFileRequest&) override { return {}; }
  core::Result<platform::DialogAnswer> save_file(platform::MayWait, const platform::SaveFileRequest&) override { return {}; }
  core::Result<ConfirmChoice> confirm(platform::MayWait, const platform::ConfirmRequest&) override {
    // Runs before the answer is returned, so its effects are in place when the installer goes on,
    // and a hook that blocks holds the answer back.
    during_();
    return answer_;
  }

 private:
  std::function<void()> during_;
  ConfirmChoice answer_;
};

class PluginInstall : public ::testing::Test {
 protected:
  // Gives each case scripted dialogs and a 1,000-byte demo.tgz. The row is recorded before the
  // file exists, which works because it holds the path and, here, no version.
  void SetUp() override {
    h.app->handle().services().set_dialogs(dialogs);
    lend(attachments.path() / "demo.tgz");
    write_archive(attachments.path() / "demo.tgz", 1000);
  }

  static void write_archive(const std::filesystem::path& file, std::size_t bytes) {
    // Plain "z" bytes and no real archive: the checks exercised here look at name and size.
    std::ofstream(file, std::ios::binary) << std::string(bytes, 'z');
  }

  // The conversation's attachment "att-1" is `file`, recorded in `library.db`
  // as a sent user message records it (with `version` when given); each call
  // records it again with a newer message.
  void lend(const std::filesystem::path& file, std::optional<core::Json> version = std::nullopt) {
    // The counter serves as message name and as creation time. A second call thus yields a newer
    // row for "att-1", and that row is the one the next install uses.
    ++messages_;
    std::optional<core::Json> metadata;
    if (version) metadata = core::Json{{"fileVersion", *version}};
    attachments::testing::record_attachment_row(h.data.path(), {.conversation = kInstallKey,
                                                                .message = "m" + std::to_string(messages_),
                                                                .id = "att-1",
                                                                .path = file,
                                                                .metadata = std::move(metadata),
                                                                .created_at = messages_});
  }

  // Passing a mode stores it, although the function is named for reading. It is also called from
  // inside a confirmation, to change the mode while an install is waiting.
  void set_mode(HarnessPermission mode) {
    auto set = read_harness_permissions("main", h.data.path(), velmora::test::kept(), h.agent->harness_binding_lock,
                                        kInstallKey, mode);
    ASSERT_TRUE(set) << set.error();
  }

  // The operation is filled in here, and other fields of `request` are sent as given, so a case
  // can add fields the installer is expected to drop.
  test::Answer install(Json request = {{"attachmentId", "att-1"}}) {
    request["operation"] = "plugin_install_chat_attachment";
    return h.app->call("desktop_harness_capability", {{"conversationId", kInstallKey}, {"request", request}});
  }

  // Private copies are made under TMPDIR, which points here. An empty folder after a call means
  // that the copy was removed or not made in the first place.
  bool temp_is_empty() const { return std::filesystem::is_empty(temp.path()); }

  // The host answers the next install with the request it was sent.
  void echo_requests() { h.runtime.script_answers({{"capabilities", Json::array({{{"id", "$id"}, {"result", "$request"}}})}}); }

  HarnessApp h;
  int messages_ = 0;
  test::TempDir attachments;
  test::TempDir temp;
  // Declared after `temp`, whose path it needs. Destruction runs in reverse, so TMPDIR is restored
  // before the folder it named is deleted.
  TempDirectoryScope temp_scope{temp.path()};
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
};

TEST_F(PluginInstall, RequestsThatCannotBeInstalledAreRefusedFirst) {
  EXPECT_EQ(h.app->call("desktop_harness_capability", {{"request", {{"operation", "plugin_install_chat_attachment"}}}}).error(),
            "请先打开 Chat 会话");
  const std::string kWhich = "请指定当前会话中的插件包附件";
  // A null entry leaves the field out altogether; the others are an empty text, a number and a
  // text of 257 characters.
  for (const Json& id : {Json(), Json(""), Json(7), Json(std::string(257, 'a'))}) {
    Json request = Json::object();
    if (!id.is_null()) request["attachmentId"] = id;
    EXPECT_EQ(install(request).error(), kWhich) << id.dump();
  }
  // With 256 characters the id passes the length check and fails in the lookup instead, so 256 is
  // the longest one allowed.
  EXPECT_EQ(install({{"attachmentId", std::string(256, 'a')}}).error(), "当前对话中没有此用户上传的文件附件");

  lend(attachments.path() / "demo.zip");
  write_archive(attachments.path() / "demo.zip", 10);
  EXPECT_EQ(install().error(), "请选择 .tgz 或 .tar.gz 的 Zandel 插件包");

  // The attachment is still demo.zip at this point, so the read-only refusal shows that the mode
  // is checked before the file name.
  set_mode(HarnessPermission::read_only);
  EXPECT_EQ(install().error(), "只读会话无法安装插件。");
  EXPECT_TRUE(temp_is_empty());
  EXPECT_TRUE(dialogs->confirm_requests().empty());
  // No host object exists, so none of the refusals above got as far as starting the capabilities
  // host.
  EXPECT_EQ(h.state->capabilities_host.host, nullptr);
}

TEST_F(PluginInstall, FullModeSendsOnlyThePathOfAPrivateCopy) {
  set_mode(HarnessPermission::full);
  const auto archive = attachments.path() / "Plugin.TAR.GZ";
  // Exactly at the limit, which is still accepted; the install at the end of this case has one
  // byte more and is refused.
  write_archive(archive, kMaxPluginArchiveBytes);
  lend(archive);
  echo_requests();
  // The extra "path" and "id" come from the caller and must not take effect. Had the path gone
  // through, the echoed file name would be passwd and not the archive's.
  const auto installed = install({{"attachmentId", "att-1"}, {"path", "/etc/passwd"}, {"id", "front"}});
  ASSERT_TRUE(installed.ok) << installed.error();
  EXPECT_EQ(installed.value["operation"], "plugin_install_chat_attachment");
  EXPECT_EQ(installed.value.size(), 3u) << installed.value;  // id, operation, path
  const std::filesystem::path copy = installed.value["path"].get<std::string>();
  EXPECT_EQ(copy.filename(), "Plugin.TAR.GZ");
  // The copy sits in a folder of its own directly below the temporary one, so it can keep the
  // archive's name, capitals included.
  EXPECT_EQ(copy.parent_path().parent_path(), temp.path());
  EXPECT_TRUE(dialogs->confirm_requests().empty());
  // The host was given a path that is gone by the time the answer arrives. The host has to be done
  // with the copy before it replies.
  EXPECT_TRUE(temp_is_empty());

  write_archive(archive, kMaxPluginArchiveBytes + 1);
  EXPECT_EQ(install().error(), "插件包超过本地安装支持的 8 MB。");
}

TEST_F(PluginInstall, AnArchiveThatChangedSinceItWasAttachedIsRefused) {
  set_mode(HarnessPermission::full);
  const auto archive = attachments.path() / "demo.tgz";
  // Grown past the limit, with no version recorded: the open file's size counts...
  std::ofstream(archive, std::ios::app) << std::string(kMaxPluginArchiveBytes, 'g');
  EXPECT_EQ(install().error(), "插件包超过本地安装支持的 8 MB。");
  // ...and with one recorded, any change of size is refused before a copy.
  write_archive(archive, 1000);
  // The recorded size is 999 and the file has 1,000 bytes, so a difference of one byte is enough.
  // The null modifiedAt leaves the size as the difference to notice.
  lend(archive, core::Json{{"totalBytes", 999}, {"modifiedAt", nullptr}});
  EXPECT_EQ(install().error(), "附件文件已更改，请重新上传");
  EXPECT_TRUE(temp_is_empty());
  EXPECT_EQ(h.state->capabilities_host.host, nullptr);
}

TEST_F(PluginInstall, WorkspaceModeAsksTheUserFirst) {
  // The outer optional tells "nothing scripted" from a scripted outcome. Closing the dialog,
  // declining it and having no dialog to show give different texts, and an error from the dialog
  // itself is passed on unchanged.
  const struct {
    std::optional<core::Result<ConfirmChoice>> answer;
    std::string error;
  } outcomes[] = {
      {ConfirmChoice::declined, "用户取消了插件安装。"},
      {std::nullopt, "插件安装确认已关闭"},  // no scripted answer: closed
      {ConfirmChoice::closed, "插件安装确认已关闭"},
      {ConfirmChoice::unavailable,
       "无法显示插件安装确认（" + std::string(platform::kNoDialogAvailable) + "）；插件未安装，用户没有拒绝，可以再次请求"},
      {core::Result<ConfirmChoice>(core::fail(std::string("对话框失败"))), "对话框失败"},
  };
  for (const auto& outcome : outcomes) {
    if (outcome.answer) dialogs->push_confirm_answer(*outcome.answer);
    EXPECT_EQ(install().error(), outcome.error);
    EXPECT_TRUE(temp_is_empty());
  }
  // Checked before the accepted round, because that one does start the host.
  EXPECT_EQ(h.state->capabilities_host.host, nullptr);

  dialogs->push_confirm_answer(ConfirmChoice::accepted);
  echo_requests();
  const auto installed = install();
  ASSERT_TRUE(installed.ok) << installed.error();
  EXPECT_EQ(std::filesystem::path(installed.value["path"].get<std::string>()).filename(), "demo.tgz");
  // The list also holds the requests of the refused rounds, so the last entry is the one that was
  // accepted.
  const auto asked = dialogs->confirm_requests().back();
  EXPECT_EQ(asked.title, "安装 Zandel 插件");
  EXPECT_EQ(asked.message, "安装聊天附件「demo.tgz」？安装后，插件可以在本机运行，并会出现在插件管理中。");
  EXPECT_EQ(asked.accept_label, "安装");
  EXPECT_EQ(asked.decline_label, "取消");
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(PluginInstall, APermissionChangedDuringTheDialogIsHonoured) {
  // The user accepts, but the mode becomes read-only while the dialog is open. The install must
  // read the mode again after the answer; the value from before the dialog would let it through.
  h.app->handle().services().set_dialogs(
      std::make_shared<DialogsWith>([this] { set_mode(HarnessPermission::read_only); }, ConfirmChoice::accepted));
  EXPECT_EQ(install().error(), "当前会话已切换为只读权限。");
  EXPECT_TRUE(temp_is_empty());
  EXPECT_EQ(h.state->capabilities_host.host, nullptr);
}

TEST_F(PluginInstall, AnUnansweredDialogTimesOut) {
  std::promise<void> release;
  // A shared future, because the hook is stored in a std::function, which needs something it can
  // copy.
  auto released = release.get_future().share();
  h.app->handle().services().set_dialogs(
      std::make_shared<DialogsWith>([released] { released.wait(); }, ConfirmChoice::accepted));
  h.state->limits.plugin_install_confirm = std::chrono::milliseconds(200);
  EXPECT_EQ(install().error(), "插件安装确认超时");
  // The dialog is still blocked when the install gives up after 200 ms. Without this line its
  // thread would wait forever. The check above is an EXPECT, so a failure there still gets here.
  release.set_value();
  EXPECT_TRUE(temp_is_empty());
  EXPECT_EQ(h.state->capabilities_host.host, nullptr);
}

TEST_F(PluginInstall, NoDialogOnceTheBlockingPoolShutsDown) {
  std::atomic<bool> shown = false;
  h.app->handle().services().set_dialogs(
      std::make_shared<DialogsWith>([&shown] { shown = true; }, ConfirmChoice::accepted));
  // Must come before the install: with the pool shut down, the confirmation cannot be run. It is
  // reported as closed, and the scripted "accepted" is not reached.
  h.app->handle().runtime().blocking().shutdown();
  EXPECT_EQ(install().error(), "插件安装确认已关闭");
  EXPECT_FALSE(shown.load());
  EXPECT_TRUE(temp_is_empty());
  EXPECT_EQ(h.state->capabilities_host.host, nullptr);
}

}  // namespace
}  // namespace velmora::harness
