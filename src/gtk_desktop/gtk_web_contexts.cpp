// The module's web contexts: each one's website data in a folder of the
// run's own, WebKit's sandbox on, the application's scheme in the front
// end's context only.
#include "gtk_desktop/gtk_web_contexts_module.hpp"

#include <dlfcn.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <utility>

#include "gtk_desktop/native_windows.hpp"
#include "tab_page_extension/refused_load.hpp"

namespace velmora::gtk_desktop {

namespace {

// What a process of WebKit's may hold before it is ended: `limit_mib` MiB,
// measured every kMemoryPollSeconds; WebKit asks the page to give memory
// back from half of it on (its caches, then a garbage collection from three
// quarters).
WebKitMemoryPressureSettings* memory_bound(guint limit_mib) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limit_mib);
  // Each threshold is checked against the others as it is set: the
  // highest first.
  webkit_memory_pressure_settings_set_kill_threshold(settings, 1.0);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(settings, kMemoryPollSeconds);
  return settings;
}

// The network processes' bound, set before the first is started (WebKit
// reads it as it starts one).
void bound_network_processes() {
  static bool bounded = false;
  if (std::exchange(bounded, true)) return;
  WebKitMemoryPressureSettings* settings = memory_bound(kNetworkProcessMemoryMiB);
  webkit_website_data_manager_set_memory_pressure_settings(settings);
  webkit_memory_pressure_settings_free(settings);
}

}  // namespace

WebKitWebContext* new_web_context_in(const std::string& folder, guint memory_limit_mib) {
  bound_network_processes();
  (void)g_mkdir_with_parents(folder.c_str(), 0700);
  const std::string data = folder + "/data";
  const std::string cache = folder + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitMemoryPressureSettings* bound = memory_bound(memory_limit_mib);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", bound, nullptr));
  webkit_memory_pressure_settings_free(bound);
  g_object_unref(manager);
  // WebKit's own processes run in its sandbox (bubblewrap), unless the
  // environment says otherwise (WebKit reads
  // WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS).
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  // Sign-ins last across runs.
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                               (folder + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return context;
}

namespace {

// The tabs' extension's folder below this module's own file: lib/velmora of
// the build tree and of the installed program alike.
const std::string& extension_folder() {
  static const std::string folder = [] {
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&load_tab_page_extension), &self) == 0 || !self.dli_fname) {
      return std::string();
    }
    gchar* module_folder = g_path_get_dirname(self.dli_fname);
    gchar* found = g_build_filename(module_folder, tab_page_extension::kExtensionFolder, nullptr);
    std::string path = found;
    g_free(found);
    g_free(module_folder);
    return path;
  }();
  return folder;
}

}  // namespace

std::string outside_page_process_mark() {
  const std::string& folder = extension_folder();
  return !folder.empty() && g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR) ? folder : std::string();
}

void mark_outside_page_processes(WebKitWebContext* context) {
  if (const std::string mark = outside_page_process_mark(); !mark.empty()) {
    webkit_web_context_add_path_to_sandbox(context, mark.c_str(), TRUE);
  }
}

void load_tab_page_extension(WebKitWebContext* context) {
  const std::string& folder = extension_folder();
  const std::string file = folder + "/" + tab_page_extension::kExtensionFileName;
  if (folder.empty() || !g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) {
    static bool said = false;
    if (!std::exchange(said, true)) {
      std::fprintf(stderr, "Browser tabs: %s is missing: a page's own navigation to a refused port is not told\n",
                   file.c_str());
    }
    mark_outside_page_processes(context);
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  // WebKit's sandbox shows its page processes the system's folders alone:
  // a build tree or a program installed elsewhere is named to it (which
  // also marks them outside pages' processes).
  webkit_web_context_add_path_to_sandbox(context, folder.c_str(), TRUE);
}

bool is_native_page_uri(std::string_view uri) {
  const std::string text(uri);
  char* scheme = g_uri_parse_scheme(text.c_str());
  const bool native = scheme != nullptr && g_ascii_strcasecmp(scheme, kNativePageScheme) == 0;
  g_free(scheme);
  return native;
}

void PageWebContexts::start(const std::string& front_end_folder, WebKitURISchemeRequestCallback serve,
                            GCallback download_started, gpointer data) {
  front_end_folder_ = front_end_folder;
  download_started_ = download_started;
  data_ = data;
  front_end_ = new_web_context_in(front_end_folder, kFrontEndPageMemoryMiB);
  webkit_web_context_register_uri_scheme(front_end_, kNativePageScheme, serve, data, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(front_end_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kNativePageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kNativePageScheme);
  g_signal_connect(front_end_, "download-started", download_started_, data_);
  // The relative of every front-end view, kept for the module's life and
  // never shown: the front end's windows share its one page process. Its
  // empty page starts that process with the module, while the application
  // is still starting, not with the first window's load. It draws nothing:
  // a page drawn there to pay the process's first fonts and form controls
  // ahead made the davore paint later once WebKit paints on the processor,
  // the two pages' first frames competing for the same processors.
  process_holder_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", front_end_, nullptr)));
  webkit_web_view_load_uri(process_holder_, "about:blank");
}

WebKitWebContext* PageWebContexts::outside_pages(const std::string& given) {
  const std::string folder =
      given.empty() || given == front_end_folder_ ? front_end_folder_ + "-outside-pages" : given;
  if (auto found = outside_.find(folder); found != outside_.end()) return found->second;
  WebKitWebContext* context = new_web_context_in(folder, kOutsidePageMemoryMiB);
  mark_outside_page_processes(context);
  g_signal_connect(context, "download-started", download_started_, data_);
  outside_.emplace(folder, context);
  return context;
}

WebKitWebView* PageWebContexts::new_front_end_view(WebKitUserContentManager* content, WebKitSettings* settings) {
  // A related view shares its relative's page process (WebKit starts it
  // again should it have ended); its content manager and settings stay the
  // ones given here, so each window keeps its own channel and switches.
  if (settings) {
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", process_holder_,
                                        "user-content-manager", content, "settings", settings, nullptr));
  }
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", process_holder_, "user-content-manager",
                                      content, nullptr));
}

WebKitWebView* PageWebContexts::new_outside_view(const std::string& folder, WebKitUserContentManager* content) {
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", outside_pages(folder),
                                      "user-content-manager", content, nullptr));
}

}  // namespace velmora::gtk_desktop
