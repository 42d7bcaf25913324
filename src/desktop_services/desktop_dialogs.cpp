/*
 * Shows file, folder and confirmation dialogs by asking the desktop portal first and the helper
 * programs second. The three file methods differ only in the options they hand to ask_portal,
 * which returns nothing when there is no portal to ask; that alone leads on to the helpers. A
 * confirmation goes straight to the helpers. One stop signal is shared by the portal request and
 * the helpers, so close_all reaches a dialog of either kind.
 */
#include "desktop_services/desktop_dialogs.hpp"

#include "desktop_services/helper_dialogs.hpp"
#include "desktop_services/portal_request.hpp"
#include "platform/stop_signal.hpp"

namespace velmora::desktop_services {
namespace {

constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";

// We have no window of the desktop's own to name (pages live in a browser),
// so the portal's parent_window stays empty and its dialog is top-level.
constexpr const char* kNoParentWindow = "";

// Without a folder the option is left out, and the portal chooses where the dialog starts.
void add_folder(GVariantBuilder& options, const char* key, const std::optional<std::filesystem::path>& folder) {
  if (!folder) return;
  // A byte string with its terminating NUL, as the file chooser reads it.
  gio().g_variant_builder_add(&options, "{sv}", key, gio().g_variant_new_bytestring(folder->c_str()));
}

// The file chooser's "filters" option: each filter's name with its "*.ext"
// glob patterns.
void add_filters(GVariantBuilder& options, const std::vector<platform::FileFilter>& filters) {
  // An absent option means no filtering, so an empty list is not sent.
  if (filters.empty()) return;
  GVariantBuilder list;
  gio().g_variant_builder_init(&list, variant_type("a(sa(us))"));
  for (const auto& filter : filters) {
    GVariantBuilder patterns;
    gio().g_variant_builder_init(&patterns, variant_type("a(us)"));
    for (const auto& extension : filter.extensions) {
      // The 0 tells the portal that the string is a glob pattern and not a MIME type. A filter
      // "Images" with the extension "png" becomes ("Images", [(0, "*.png")]).
      gio().g_variant_builder_add(&patterns, "(us)", 0u, ("*." + extension).c_str());
    }
    // Adding the inner builder by address also ends it, so it needs no g_variant_builder_end of
    // its own and is not used again.
    gio().g_variant_builder_add(&list, "(sa(us))", filter.name.c_str(), &patterns);
  }
  gio().g_variant_builder_add(&options, "{sv}", "filters", gio().g_variant_builder_end(&list));
}

// The first chosen location as a path; a location that is not a local file
// is passed on as its URI, for the caller to refuse.
platform::DialogAnswer chosen(const PortalAnswer& answer) {
  // A non-zero code means the user cancelled or the dialog ended some other way; both give the
  // empty answer, not an error.
  if (answer.code != 0 || !answer.results) return platform::DialogAnswer();
  const gchar** uris = nullptr;
  // The lookup fails when "uris" is absent or of another type. The array it returns is ours, but
  // the strings in it still belong to the variant.
  if (!gio().g_variant_lookup(answer.results.get(), "uris", "^a&s", &uris) || uris == nullptr)
    return platform::DialogAnswer();
  std::string first = uris[0] ? uris[0] : "";
  // Frees the array alone, which is why the first string was copied before.
  gio().g_free(uris);
  if (first.empty()) return platform::DialogAnswer();
  if (gchar* path = gio().g_filename_from_uri(first.c_str(), nullptr, nullptr)) {
    first = path;
    gio().g_free(path);
  }
  return platform::DialogAnswer(std::move(first));
}

// An error and not an empty answer, so that a dialog refused or ended by shutdown is not taken for
// the user's cancel.
core::Result<platform::DialogAnswer> closed_dialog() { return core::fail(std::string(platform::kDialogsClosed)); }

class DesktopDialogs final : public platform::Dialogs {
 public:
  // The helpers count in whole seconds and the cast rounds down, so the floor of one second keeps
  // a short limit from becoming zero: 400 ms gives 1 s, the default 30 minutes 1800 s.
  DesktopDialogs(platform::ProcessTree& tree, std::shared_ptr<DesktopBus> bus, platform::EnvLookup environment,
                 DesktopLimits limits)
      : bus_(std::move(bus)),
        helpers_(tree, std::move(environment),
                 std::max(std::chrono::seconds(1), std::chrono::duration_cast<std::chrono::seconds>(limits.answer)),
                 &closing_) {}

  // Nothing in this class resets the signal, so dialogs asked for afterwards are turned away
  // before they open.
  void close_all() override { closing_.raise(); }

  core::Result<platform::DialogAnswer> pick_folder(platform::MayWait,
                                                   const platform::FolderPickRequest& request) override {
    if (closing_.stopped()) return closed_dialog();
    if (auto answer = ask_portal("OpenFile", request.title, [&](GVariantBuilder& options) {
          // The portal picks folders through OpenFile too; this option switches it from files to
          // directories.
          gio().g_variant_builder_add(&options, "{sv}", "directory", gio().g_variant_new_boolean(TRUE));
          add_folder(options, "current_folder", request.start_folder);
        })) {
      // Cancels and errors return here as well. Trying the helpers after them would show the user
      // a second dialog for the same question.
      return std::move(*answer);
    }
    return helpers_.pick_folder(request).value_or(platform::no_dialog_available());
  }

  core::Result<platform::DialogAnswer> open_file(platform::MayWait, const platform::OpenFileRequest& request) override {
    if (closing_.stopped()) return closed_dialog();
    if (auto answer = ask_portal("OpenFile", request.title,
                                 [&](GVariantBuilder& options) { add_filters(options, request.filters); })) {
      return std::move(*answer);
    }
    return helpers_.open_file(request).value_or(platform::no_dialog_available());
  }

  core::Result<platform::DialogAnswer> save_file(platform::MayWait, const platform::SaveFileRequest& request) override {
    if (closing_.stopped()) return closed_dialog();
    if (auto answer = ask_portal("SaveFile", request.title, [&](GVariantBuilder& options) {
          // With no name to suggest the option is omitted, not sent as an empty string.
          if (!request.default_name.empty()) {
            gio().g_variant_builder_add(&options, "{sv}", "current_name",
                                        gio().g_variant_new_string(request.default_name.c_str()));
          }
          add_folder(options, "current_folder", request.start_folder);
          add_filters(options, request.filters);
        })) {
      return std::move(*answer);
    }
    return helpers_.save_file(request).value_or(platform::no_dialog_available());
  }

  // The portal has no two-button message; the helper programs show it.
  core::Result<platform::ConfirmChoice> confirm(platform::MayWait, const platform::ConfirmRequest& request) override {
    if (closing_.stopped()) return platform::ConfirmChoice::unavailable;
    // The message blocks until it is answered or ended, so the signal has to be read again
    // afterwards.
    auto choice = helpers_.confirm(request).value_or(platform::ConfirmChoice::unavailable);
    // A message ended by close_all was answered by nobody.
    if (closing_.stopped()) return platform::ConfirmChoice::unavailable;
    return choice;
  }

 private:
  // The portal's answer, or nothing when there is no portal to ask.
  template <class AddOptions>
  std::optional<core::Result<platform::DialogAnswer>> ask_portal(const char* method, const std::string& title,
                                                                 AddOptions add_options) {
    if (!bus_) return std::nullopt;
    auto answer = request_portal(*bus_, bus_->limits(), "file chooser", kFileChooser, method, &closing_,
                                 [&](const std::string& token) {
      GVariantBuilder options;
      gio().g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      // The portal builds the object path of its request from this token, so the path can be known
      // before the call returns.
      gio().g_variant_builder_add(&options, "{sv}", "handle_token", gio().g_variant_new_string(token.c_str()));
      gio().g_variant_builder_add(&options, "{sv}", "modal", gio().g_variant_new_boolean(TRUE));
      add_options(options);
      return gio().g_variant_new("(ssa{sv})", kNoParentWindow, title.c_str(), &options);
    });
    // A failed request is still an answer: the outer optional is filled, so the error reaches the
    // caller and the helpers are not tried.
    if (!answer) return core::Result<platform::DialogAnswer>(std::unexpected(std::move(answer.error())));
    // Nobody serves the file chooser on this bus, the same case for the caller as having no bus.
    if (answer->missing) return std::nullopt;
    return core::Result<platform::DialogAnswer>(chosen(*answer));
  }

  // Raised by close_all; declared before the helpers, which watch it.
  platform::StopSignal closing_;
  std::shared_ptr<DesktopBus> bus_;
  HelperDialogs helpers_;
};

}  // namespace

std::shared_ptr<platform::Dialogs> make_desktop_dialogs(platform::ProcessTree& tree, std::shared_ptr<DesktopBus> bus,
                                                        platform::EnvLookup environment, DesktopLimits limits) {
  return std::make_shared<DesktopDialogs>(tree, std::move(bus), std::move(environment), limits);
}

}  // namespace velmora::desktop_services
