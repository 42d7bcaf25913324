/*
 * Plays back queued answers in place of real dialogs. Each dialog call records its request and
 * takes the oldest answer of its own kind, both under one lock, so requests and answers stay
 * paired when threads overlap. The request getters return copies, which later calls do not change.
 */
#include "platform/dialogs.hpp"

namespace velmora::platform {
namespace {

// Takes no lock: the caller must hold mutex_. An empty queue yields a successful result holding no
// path, which is a cancel and not an error.
core::Result<DialogAnswer> next_answer(std::deque<core::Result<DialogAnswer>>& answers) {
  if (answers.empty()) return DialogAnswer();
  auto answer = std::move(answers.front());
  answers.pop_front();
  return answer;
}

}  // namespace

// The queued item is a whole result, so a script can make a picker fail as well as choose or
// cancel.
void ScriptedDialogs::push_folder_answer(core::Result<DialogAnswer> answer) {
  std::lock_guard lock(mutex_);
  folder_answers_.push_back(std::move(answer));
}

void ScriptedDialogs::push_open_answer(core::Result<DialogAnswer> answer) {
  std::lock_guard lock(mutex_);
  open_answers_.push_back(std::move(answer));
}

core::Result<DialogAnswer> ScriptedDialogs::open_file(MayWait, const OpenFileRequest& request) {
  std::lock_guard lock(mutex_);
  // Recorded before the answer is taken, so a request is remembered even when the script has run
  // out.
  open_requests_.push_back(request);
  return next_answer(open_answers_);
}

std::vector<OpenFileRequest> ScriptedDialogs::open_requests() const {
  std::lock_guard lock(mutex_);
  return open_requests_;
}

void ScriptedDialogs::push_save_answer(core::Result<DialogAnswer> answer) {
  std::lock_guard lock(mutex_);
  save_answers_.push_back(std::move(answer));
}

core::Result<DialogAnswer> ScriptedDialogs::pick_folder(MayWait, const FolderPickRequest& request) {
  std::lock_guard lock(mutex_);
  folder_requests_.push_back(request);
  return next_answer(folder_answers_);
}

core::Result<DialogAnswer> ScriptedDialogs::save_file(MayWait, const SaveFileRequest& request) {
  std::lock_guard lock(mutex_);
  save_requests_.push_back(request);
  return next_answer(save_answers_);
}

void ScriptedDialogs::push_confirm_answer(core::Result<ConfirmChoice> answer) {
  std::lock_guard lock(mutex_);
  confirm_answers_.push_back(std::move(answer));
}

core::Result<ConfirmChoice> ScriptedDialogs::confirm(MayWait, const ConfirmRequest& request) {
  std::lock_guard lock(mutex_);
  confirm_requests_.push_back(request);
  // A message has no empty answer to stand for a cancel, so an exhausted script reports `closed`,
  // distinct from a `declined` button press.
  if (confirm_answers_.empty()) return ConfirmChoice::closed;
  auto answer = std::move(confirm_answers_.front());
  confirm_answers_.pop_front();
  return answer;
}

std::vector<ConfirmRequest> ScriptedDialogs::confirm_requests() const {
  std::lock_guard lock(mutex_);
  return confirm_requests_;
}

std::vector<FolderPickRequest> ScriptedDialogs::folder_requests() const {
  std::lock_guard lock(mutex_);
  return folder_requests_;
}

std::vector<SaveFileRequest> ScriptedDialogs::save_requests() const {
  std::lock_guard lock(mutex_);
  return save_requests_;
}

}  // namespace velmora::platform
