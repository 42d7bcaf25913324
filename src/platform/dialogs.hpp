#pragma once
// The shell's native dialogs (folder picker, open- and save-file dialogs, a
// message with two buttons of its own). The desktop's own dialogs come from
// src/desktop_services; without a desktop no dialog can be shown (`NoDialogs`),
// and tests script the user's answers.
//
// A dialog that could not be shown is never the user's answer: pickers then
// fail with `kNoDialogAvailable` (a cancel is an empty `DialogAnswer`), and
// the message answers `ConfirmChoice::unavailable` (a refusal is `declined`).
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/may_wait.hpp"

namespace velmora::platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots
};

struct FolderPickRequest {
  std::string title;
  std::optional<std::filesystem::path> start_folder;
};

struct SaveFileRequest {
  std::string title;
  std::optional<std::filesystem::path> start_folder;
  std::string default_name;
  std::vector<FileFilter> filters;
};

// One existing file to open.
struct OpenFileRequest {
  std::string title;
  std::vector<FileFilter> filters;
};

// A message with an accepting and a declining button.
struct ConfirmRequest {
  std::string title;
  std::string message;
  std::string accept_label;
  std::string decline_label;
};

// `closed`: the dialog went away without either button. `unavailable`: no
// dialog could be shown at all (no portal or helper program, no display), so
// the user was never asked.
enum class ConfirmChoice { accepted, declined, closed, unavailable };

// What the user chose: a path, or a file URL as some shells answer; nothing
// when the dialog was cancelled.
using DialogAnswer = std::optional<std::string>;

// The error of a picker that could not be shown.
inline constexpr std::string_view kNoDialogAvailable =
    "no dialog can be shown on this desktop (no display, file chooser portal, zenity or kdialog)";
inline core::Result<DialogAnswer> no_dialog_available() { return core::fail(std::string(kNoDialogAvailable)); }
// The error of a picker closed because the program is ending (`close_all`).
inline constexpr std::string_view kDialogsClosed = "the dialog was closed: the program is ending";

// Callable from any thread; the caller waits while the dialog is open, so
// each dialog takes the caller's leave to wait (may_wait.hpp): no inline
// command reaches one, by whatever way it holds the dialogs.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual core::Result<DialogAnswer> pick_folder(MayWait, const FolderPickRequest& request) = 0;
  virtual core::Result<DialogAnswer> open_file(MayWait, const OpenFileRequest& request) = 0;
  virtual core::Result<DialogAnswer> save_file(MayWait, const SaveFileRequest& request) = 0;
  virtual core::Result<ConfirmChoice> confirm(MayWait, const ConfirmRequest& request) = 0;
  // The program is ending: every open dialog is closed or abandoned now and
  // later ones are not shown, so no caller keeps the program from ending.
  // Their callers get `kDialogsClosed` (pickers) or `unavailable` (nobody
  // answered). Callable from any thread, more than once.
  virtual void close_all() {}
};

// No dialog can be shown (no desktop): every dialog is unavailable.
class NoDialogs final : public Dialogs {
 public:
  core::Result<DialogAnswer> pick_folder(MayWait, const FolderPickRequest&) override { return no_dialog_available(); }
  core::Result<DialogAnswer> open_file(MayWait, const OpenFileRequest&) override { return no_dialog_available(); }
  core::Result<DialogAnswer> save_file(MayWait, const SaveFileRequest&) override { return no_dialog_available(); }
  core::Result<ConfirmChoice> confirm(MayWait, const ConfirmRequest&) override { return ConfirmChoice::unavailable; }
};

// Answers from a script, in order, per kind of dialog; once a script runs
// out, dialogs are cancelled. Remembers every request. Thread-safe.
class ScriptedDialogs final : public Dialogs {
 public:
  void push_folder_answer(core::Result<DialogAnswer> answer);
  void push_open_answer(core::Result<DialogAnswer> answer);
  void push_save_answer(core::Result<DialogAnswer> answer);
  void push_confirm_answer(core::Result<ConfirmChoice> answer);

  core::Result<DialogAnswer> pick_folder(MayWait, const FolderPickRequest& request) override;
  core::Result<DialogAnswer> open_file(MayWait, const OpenFileRequest& request) override;
  core::Result<DialogAnswer> save_file(MayWait, const SaveFileRequest& request) override;
  core::Result<ConfirmChoice> confirm(MayWait, const ConfirmRequest& request) override;

  std::vector<FolderPickRequest> folder_requests() const;
  std::vector<OpenFileRequest> open_requests() const;
  std::vector<SaveFileRequest> save_requests() const;
  std::vector<ConfirmRequest> confirm_requests() const;

 private:
  mutable std::mutex mutex_;
  std::deque<core::Result<DialogAnswer>> folder_answers_;
  std::deque<core::Result<DialogAnswer>> open_answers_;
  std::vector<OpenFileRequest> open_requests_;
  std::deque<core::Result<DialogAnswer>> save_answers_;
  std::vector<FolderPickRequest> folder_requests_;
  std::vector<SaveFileRequest> save_requests_;
  std::deque<core::Result<ConfirmChoice>> confirm_answers_;
  std::vector<ConfirmRequest> confirm_requests_;
};

}  // namespace velmora::platform
