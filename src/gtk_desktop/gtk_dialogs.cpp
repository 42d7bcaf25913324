/*
 * Turns the application's requests for a folder, a file or a yes-or-no choice into calls on the
 * GTK module, with the "main" window named as parent, and turns the module's answers back into the
 * platform's own results. The three pickers fill a NativePickerSpec and share one translation of
 * the outcome; the confirm message has its own, as its result type has no error text. Nothing is
 * remembered between dialogs.
 */
#include "gtk_desktop/gtk_dialogs.hpp"

namespace velmora::gtk_desktop {
namespace {

// The windows' dialogs belong to the davore window when it exists.
constexpr const char* kDialogParent = "main";

// A filter "Images" with "png" and "jpg" becomes "Images" with "*.png" and "*.jpg". Extensions
// must come without their dot: ".png" would give "*..png". A filter without extensions keeps its
// name and gets no patterns.
std::vector<std::pair<std::string, std::vector<std::string>>> patterns(const std::vector<platform::FileFilter>& filters) {
  std::vector<std::pair<std::string, std::vector<std::string>>> found;
  for (const platform::FileFilter& filter : filters) {
    std::vector<std::string> globs;
    for (const std::string& extension : filter.extensions) globs.push_back("*." + extension);
    found.emplace_back(filter.name, std::move(globs));
  }
  return found;
}

// Keeps three endings apart for the caller: a failure with its reason, a success without a path
// when the user cancelled, and a success with the path.
core::Result<platform::DialogAnswer> one_path(const NativeDialogAnswer& answer) {
  if (answer.outcome == NativeDialogOutcome::Unavailable) {
    // The module's own reason comes first; the general answer is used only when it gave none.
    if (!answer.error.empty()) return core::fail(answer.error);
    return platform::no_dialog_available();
  }
  // Dialogs ended by the program are a failure, so a caller does not take them for the user's
  // cancel.
  if (answer.outcome == NativeDialogOutcome::Closed) return core::fail(std::string(platform::kDialogsClosed));
  // An accepted dialog that brought no path counts as cancelled, which also keeps front() below
  // from reading an empty list.
  if (answer.outcome == NativeDialogOutcome::Cancelled || answer.paths.empty()) return platform::DialogAnswer();
  return platform::DialogAnswer(answer.paths.front());
}

class GtkDialogs final : public platform::Dialogs {
 public:
  explicit GtkDialogs(std::shared_ptr<GtkDesktop> desktop) : desktop_(std::move(desktop)) {}

  core::Result<platform::DialogAnswer> pick_folder(platform::MayWait,
                                                   const platform::FolderPickRequest& request) override {
    NativePickerSpec spec;
    spec.kind = NativePickerKind::Folder;
    spec.title = request.title;
    // Without a start folder the spec keeps its default, and the same holds in save_file.
    if (request.start_folder) spec.folder = request.start_folder->string();
    return one_path(desktop_->native().pick(kDialogParent, spec));
  }

  core::Result<platform::DialogAnswer> open_file(platform::MayWait, const platform::OpenFileRequest& request) override {
    NativePickerSpec spec;
    spec.kind = NativePickerKind::OpenFile;
    spec.title = request.title;
    spec.filters = patterns(request.filters);
    return one_path(desktop_->native().pick(kDialogParent, spec));
  }

  core::Result<platform::DialogAnswer> save_file(platform::MayWait, const platform::SaveFileRequest& request) override {
    NativePickerSpec spec;
    spec.kind = NativePickerKind::Save;
    spec.title = request.title;
    if (request.start_folder) spec.folder = request.start_folder->string();
    spec.default_name = request.default_name;
    spec.filters = patterns(request.filters);
    return one_path(desktop_->native().pick(kDialogParent, spec));
  }

  core::Result<platform::ConfirmChoice> confirm(platform::MayWait, const platform::ConfirmRequest& request) override {
    const NativeDialogAnswer answer = desktop_->native().ask(kDialogParent, request.title, request.message,
                                                             request.accept_label, request.decline_label);
    // Nobody answered a message that could not be shown or was ended.
    if (answer.outcome == NativeDialogOutcome::Unavailable || answer.outcome == NativeDialogOutcome::Closed) {
      return platform::ConfirmChoice::unavailable;
    }
    // The user dismissed the message without choosing a button, which is reported apart from
    // declining. `yes` is read only once the other outcomes are ruled out.
    if (answer.outcome == NativeDialogOutcome::Cancelled) return platform::ConfirmChoice::closed;
    return answer.yes ? platform::ConfirmChoice::accepted : platform::ConfirmChoice::declined;
  }

  void close_all() override { desktop_->native().close_dialogs(); }

 private:
  // Shared, so the desktop and its GTK module stay open for as long as these dialogs can be
  // called.
  std::shared_ptr<GtkDesktop> desktop_;
};

}  // namespace

std::shared_ptr<platform::Dialogs> make_gtk_dialogs(std::shared_ptr<GtkDesktop> desktop) {
  return std::make_shared<GtkDialogs>(std::move(desktop));
}

}  // namespace velmora::gtk_desktop
