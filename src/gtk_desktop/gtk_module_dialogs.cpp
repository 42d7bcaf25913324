// The module's dialogs: the file choosers (GtkFileChooserNative) and the
// two-button question (GtkMessageDialog), each running a loop of its own on
// the GTK thread until it is answered, and all of them ended at once when
// the program ends.
#include <chrono>
#include <string>

#include "gtk_desktop/gtk_native_windows_module.hpp"
#include "gtk_desktop/gtk_screen_capture_module.hpp"

namespace velmora::gtk_desktop {
namespace {

// Whether GTK's file chooser goes through the desktop portal, as GTK 3
// decides it: asked for, or inside a Flatpak sandbox.
bool gtk_uses_portal() {
  const char* asked = g_getenv("GTK_USE_PORTAL");
  return (asked != nullptr && asked[0] == '1') || g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS);
}

// Asks the portal's FileChooser properties, as GTK is about to, waiting at
// most kPortalAnswerLimit. Runs on the picker's caller (a task that may
// wait), never on the GTK thread. False only when the portal is there and
// stays silent; a bus or portal that is absent answers at once, and GTK's
// own call then fails as fast and falls back to its own chooser.
bool portal_answers() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return true;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties",
      "GetAll", g_variant_new("(s)", "org.freedesktop.portal.FileChooser"), nullptr, G_DBUS_CALL_FLAGS_NONE,
      static_cast<gint>(std::chrono::milliseconds(kPortalAnswerLimit).count()), nullptr, &error);
  g_object_unref(bus);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return true;
  }
  const bool silent = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  g_error_free(error);
  return !silent;
}

}  // namespace

NativeDialogAnswer GtkNativeWindows::pick(const std::string& parent, const NativePickerSpec& spec) {
  NativeDialogAnswer answer;
  if (gtk_uses_portal() && !portal_answers()) {
    answer.outcome = NativeDialogOutcome::Unavailable;
    answer.error = portal_silent_text();
    return answer;
  }
  const bool ran = run_on_gtk_thread([&] {
    check_gtk_thread("pick");
    if (dialogs_closed_) {
      answer.outcome = NativeDialogOutcome::Closed;
      return;
    }
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (spec.kind == NativePickerKind::Folder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    if (spec.kind == NativePickerKind::Save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(spec.title.c_str(), parent_window(parent), action, nullptr, nullptr);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, spec.kind == NativePickerKind::OpenFiles);
    if (spec.kind == NativePickerKind::Save) {
      gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
      if (!spec.default_name.empty()) gtk_file_chooser_set_current_name(files, spec.default_name.c_str());
    }
    if (!spec.folder.empty()) {
      gtk_file_chooser_set_current_folder(files, spec.folder.c_str());
    } else if (spec.kind == NativePickerKind::Folder) {
      // Left to itself GTK's chooser opens in its list of recent files,
      // where no folder can be chosen (a typed path never enables Open):
      // a folder picker without a folder of its own opens in the home folder.
      gtk_file_chooser_set_current_folder(files, g_get_home_dir());
    }
    for (const auto& [name, patterns] : spec.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, name.c_str());
      for (const std::string& pattern : patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
      gtk_file_chooser_add_filter(files, filter);
    }
    open_pickers_.push_back(GTK_NATIVE_DIALOG(chooser));
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    std::erase(open_pickers_, GTK_NATIVE_DIALOG(chooser));
    if (dialogs_closed_) {
      answer.outcome = NativeDialogOutcome::Closed;
    } else if (response == GTK_RESPONSE_ACCEPT) {
      answer.outcome = NativeDialogOutcome::Chosen;
      GSList* chosen = gtk_file_chooser_get_filenames(files);
      for (GSList* item = chosen; item; item = item->next) {
        answer.paths.emplace_back(static_cast<char*>(item->data));
        g_free(item->data);
      }
      g_slist_free(chosen);
    } else {
      answer.outcome = NativeDialogOutcome::Cancelled;
    }
    g_object_unref(chooser);
  });
  if (!ran) answer.outcome = NativeDialogOutcome::Unavailable;
  return answer;
}

NativeDialogAnswer GtkNativeWindows::ask(const std::string& parent, const std::string& title,
                                         const std::string& message, const std::string& yes_label,
                                         const std::string& no_label) {
  NativeDialogAnswer answer;
  const bool ran = run_on_gtk_thread([&] {
    check_gtk_thread("ask");
    if (dialogs_closed_) {
      answer.outcome = NativeDialogOutcome::Closed;
      return;
    }
    GtkWidget* dialog = gtk_message_dialog_new(parent_window(parent), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), no_label.c_str(), GTK_RESPONSE_NO, yes_label.c_str(),
                           GTK_RESPONSE_YES, nullptr);
    // Enter gives the answer that changes nothing.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
    open_messages_.push_back(GTK_DIALOG(dialog));
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    std::erase(open_messages_, GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    if (dialogs_closed_) {
      answer.outcome = NativeDialogOutcome::Closed;
    } else if (response == GTK_RESPONSE_YES || response == GTK_RESPONSE_NO) {
      answer.outcome = NativeDialogOutcome::Chosen;
      answer.yes = response == GTK_RESPONSE_YES;
    } else {
      answer.outcome = NativeDialogOutcome::Cancelled;
    }
  });
  if (!ran) answer.outcome = NativeDialogOutcome::Unavailable;
  return answer;
}

void GtkNativeWindows::close_dialogs() {
  // The portal's screenshot may wait for its own dialog, on a worker.
  end_portal_captures();
  run_on_gtk_thread([&] {
    check_gtk_thread("close_dialogs");
    dialogs_closed_ = true;
    // Each open dialog runs a loop of its own inside an earlier job on
    // this thread; ending the dialog ends that loop, and its job answers.
    for (GtkNativeDialog* picker : open_pickers_) gtk_native_dialog_hide(picker);
    for (GtkDialog* message : open_messages_) gtk_dialog_response(message, GTK_RESPONSE_DELETE_EVENT);
    drag_and_drop_.cancel_drags();
  });
}

}  // namespace velmora::gtk_desktop
