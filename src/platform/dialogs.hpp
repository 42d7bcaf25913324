#pragma once
// The shell's native dialogs (folder picker, open- and save-file dialogs, a
// message with two buttons of its own). The desktop's own dialogs come from
// src/desktop_services; without a desktop the default dialogs answer
// "cancelled" (the message box: closed without a choice), and tests script
// the user's answers.
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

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

// `closed`: the dialog went away without either button.
enum class ConfirmChoice { accepted, declined, closed };

// What the user chose: a path, or a file URL as some shells answer; nothing
// when the dialog was cancelled.
using DialogAnswer = std::optional<std::string>;

// Callable from any thread; the caller waits while the dialog is open, so
// callers run off the event loop.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual core::Result<DialogAnswer> pick_folder(const FolderPickRequest& request) = 0;
  virtual core::Result<DialogAnswer> open_file(const OpenFileRequest& request) = 0;
  virtual core::Result<DialogAnswer> save_file(const SaveFileRequest& request) = 0;
  virtual core::Result<ConfirmChoice> confirm(const ConfirmRequest& request) = 0;
};

// Every dialog is cancelled at once.
class CancellingDialogs final : public Dialogs {
 public:
  core::Result<DialogAnswer> pick_folder(const FolderPickRequest&) override { return DialogAnswer(); }
  core::Result<DialogAnswer> open_file(const OpenFileRequest&) override { return DialogAnswer(); }
  core::Result<DialogAnswer> save_file(const SaveFileRequest&) override { return DialogAnswer(); }
  core::Result<ConfirmChoice> confirm(const ConfirmRequest&) override { return ConfirmChoice::closed; }
};

// Answers from a script, in order, per kind of dialog; once a script runs
// out, dialogs are cancelled. Remembers every request. Thread-safe.
class ScriptedDialogs final : public Dialogs {
 public:
  void push_folder_answer(core::Result<DialogAnswer> answer);
  void push_open_answer(core::Result<DialogAnswer> answer);
  void push_save_answer(core::Result<DialogAnswer> answer);
  void push_confirm_answer(core::Result<ConfirmChoice> answer);

  core::Result<DialogAnswer> pick_folder(const FolderPickRequest& request) override;
  core::Result<DialogAnswer> open_file(const OpenFileRequest& request) override;
  core::Result<DialogAnswer> save_file(const SaveFileRequest& request) override;
  core::Result<ConfirmChoice> confirm(const ConfirmRequest& request) override;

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
